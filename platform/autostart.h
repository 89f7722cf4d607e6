// Starting the agent when its user logs on, switched on and off from the agent's command line.
#pragma once

#include <string>

namespace qen::platform {

// Puts the running program among those started at log-on (on) or takes it out (off). Gives a
// sentence for the person who asked: what was written or removed, and where. Throws
// SystemError when that cannot be done.
std::string SetAutostart(bool on);

}  // namespace qen::platform
