// Start at log-on on Windows is the installer's choice ("Start Tovik at log-on"), kept in the
// Start menu's Startup folder, where the user also switches it off.
#include "platform/autostart.h"

#include <qen/error.h>

namespace qen::platform {

std::string SetAutostart(bool) {
  throw SystemError("Autostart", "Startup folder",
                    "on Windows, the installer's option \"Start Tovik at log-on\" sets this (run "
                    "the installer again to change it)");
}

}  // namespace qen::platform
