// Start at log-on on Linux: an XDG autostart entry, ~/.config/autostart/tovik.desktop (or below
// $XDG_CONFIG_HOME), which every common desktop reads and lets its user switch off.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <qen/error.h>
#include "platform/autostart.h"
#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

std::string AutostartFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    throw SystemError("Autostart", "~/.config/autostart",
                      "neither XDG_CONFIG_HOME nor HOME is set");
  }
  return std::string(home) + "/.config/autostart";
}

std::string Executable() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "tovik";
}

// The program as a desktop entry's Exec names it: quoted, with the characters the format
// reserves escaped.
std::string ExecField(const std::string& program) {
  std::string field = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') field += '\\';
    field += c;
  }
  return field + "\"";
}

}  // namespace

std::string SetAutostart(bool on) {
  const std::string folder = AutostartFolder();
  const std::string entry = folder + "/tovik.desktop";
  if (!on) {
    if (unlink(entry.c_str()) != 0) {
      if (errno == ENOENT) return "Tovik was not started at log-on (no " + entry + ")";
      throw SystemError("Autostart", entry, std::strerror(errno));
    }
    return "Tovik is no longer started at log-on (removed " + entry + ")";
  }
  const std::string unmade = MakeHostFolders(folder, 0700);
  if (!unmade.empty()) throw SystemError("Autostart", unmade, std::strerror(errno));
  const std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tovik\n"
      "Comment=The QEN family's guide agent, started at log-on\n"
      "Exec=" +
      ExecField(Executable()) +
      "\n"
      "Icon=tovik\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Written beside and renamed into place: a desktop reading the folder never sees half of it.
  const std::string fresh = entry + ".new";
  FILE* out = std::fopen(fresh.c_str(), "w");
  if (out == nullptr) throw SystemError("Autostart", fresh, std::strerror(errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  if (std::fclose(out) != 0 || !written || rename(fresh.c_str(), entry.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(fresh.c_str());
    throw SystemError("Autostart", entry, reason);
  }
  return "Tovik starts at log-on (wrote " + entry + "; tovik --autostart off takes it out)";
}

}  // namespace qen::platform
