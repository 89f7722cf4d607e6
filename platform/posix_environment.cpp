// The program's surroundings on Linux.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/posix.h"

namespace tovik::platform {

namespace {

// readlink cuts a long target without saying so and adds no terminator, so a result that fills the
// buffer is read again with twice the room; a failure gives an empty path.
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

std::string PosixEnvironment::Get(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return "";
  // Only a value that begins with a slash is taken for a host path; others pass unchanged.
  if (value[0] == '/') return drives_.ToWindows(value);
  return value;
}

std::string PosixEnvironment::ProgramDirectory() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return drives_.ToWindows(".");
  return drives_.ToWindows(slash == 0 ? "/" : exe.substr(0, slash));
}

std::string PosixEnvironment::ExecutableName() {
  const std::string exe = ExecutablePath();
  std::string name = exe.substr(exe.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // "upkeep.bin" gives "upkeep", but a dot in first place belongs to the name and stays.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string PosixEnvironment::HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte of the zeroed array is held back, so the name always ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace tovik::platform
