// The program's surroundings on Windows: the environment, the program's own file, the computer.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include <qen/error.h>
#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string WindowsEnvironment::Get(const std::string& name) {
  const std::wstring wide_name = Wide(name);
  std::vector<wchar_t> buffer(256);
  std::string value;
  for (;;) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      value = Narrow(std::wstring_view(buffer.data(), n));
      break;
    }
    buffer.resize(n + 1);
  }
  // With stand-in drives the system's temporary folder names a folder of the stand-in drive C:,
  // which a fresh prefix lacks: it is made there on first use, as the system made its own.
  if ((name == "TEMP" || name == "TMP") && fs_.HostPath("C:\\") != "C:\\") {
    try {
      fs_.CreateDirectories(value);
    } catch (const SystemError&) {
      // Not to be made (another drive, no right): using it fails with the reason.
    }
  }
  return value;
}

std::string WindowsEnvironment::ProgramDirectory() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('\\');
  if (slash == std::string::npos) return fs_.WindowsPath(".");
  // No trailing "\" except at a drive's root.
  std::string folder = exe.substr(0, slash);
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
  return fs_.WindowsPath(folder);
}

std::string WindowsEnvironment::ExecutableName() {
  const std::string exe = ExecutablePath();
  std::string name = exe.substr(exe.rfind('\\') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string WindowsEnvironment::HostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    size = 256;
    if (!GetComputerNameW(name, &size)) return "";
  }
  return Narrow(std::wstring_view(name, size));
}

}  // namespace qen::platform
