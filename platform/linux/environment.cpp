// The program's surroundings on Linux.
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

std::string ExecutablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

PosixEnvironment::PosixEnvironment(DriveMap& drives) : drives_(drives) {}

// The user's temporary folder inside the drive prefix, where Wine keeps it too (so that a Linux
// program and a Windows one under Wine on the same prefix share it): on the family's
// home system TEMP and TMP are always set, and a temporary path outside the prefix (the program
// directory, shared by every prefix that runs the same build) would mix the files of separate
// families. Created on first use.
std::string PosixEnvironment::UserTemp() {
  const char* user = getenv("USER");
  std::string name = user != nullptr && user[0] != '\0' ? user : "";
  if (name.empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      name = found->pw_name;
    }
  }
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
      name == "..") {
    name = "user";
  }
  const std::string tail = "/users/" + name + "/Temp";
  MakeHostFolders(drives_.DriveRoot('C') + tail, 0700);
  return "C:\\users\\" + name + "\\Temp";
}

std::string PosixEnvironment::Get(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return name == "TEMP" || name == "TMP" ? UserTemp() : "";
  if (value[0] == '/') return drives_.ToWindows(value);
  return value;
}

// The family keeps logs, settings and the default interface file in "the program's directory",
// and a family is one drive prefix. A folder that the prefix reaches only through Z: (a build
// folder, /usr/bin) is seen by every prefix, and an installed program's folder is not writable;
// so, the way Windows redirects the writes of old programs into a per-user store, the program
// directory of an executable outside the prefix's own drives is a folder in the prefix:
// C:\VirtualStore\usr\bin, C:\VirtualStore\home\u\tovik\build\agent. A link to the executable is
// placed there, so the path a program registers (directory + name + ".EXE") still starts it.
// An executable inside the prefix (on C: or a drive mapped in dosdevices) keeps its own folder.
std::string PosixEnvironment::ProgramDirectory() {
  if (program_directory_.empty()) program_directory_ = ProgramDirectoryOf(ExecutablePath());
  return program_directory_;
}

std::string PosixEnvironment::ProgramDirectoryOf(const std::string& exe) {
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return drives_.ToWindows(".");
  const std::string folder = slash == 0 ? "/" : exe.substr(0, slash);
  const std::string windows = drives_.ToWindows(folder);
  const bool shared =
      windows.size() >= 2 && (windows[0] == 'Z' || windows[0] == 'z') && windows[1] == ':';
  // /usr and /opt are the system's to manage even where root could write into them.
  const bool system_folder = folder.rfind("/usr/", 0) == 0 || folder.rfind("/opt/", 0) == 0;
  if (!shared && !system_folder && access(folder.c_str(), W_OK) == 0) return windows;
  std::string store = drives_.DriveRoot('C') + "/VirtualStore";
  if (folder != "/") store += folder;
  MakeHostFolders(store, 0777);
  const std::string link = store + exe.substr(slash);
  if (access(link.c_str(), F_OK) != 0) symlink(exe.c_str(), link.c_str());
  return drives_.ToWindows(store);
}

std::string PosixEnvironment::ExecutableName() {
  const std::string exe = ExecutablePath();
  std::string name = exe.substr(exe.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string PosixEnvironment::HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace qen::platform
