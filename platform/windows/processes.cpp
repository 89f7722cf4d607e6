// Starting programs on Windows: CreateProcessW with the window style, never through a shell.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include <qen/error.h>
#include "platform/text.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  // Backslashes count only in front of a quote: those are doubled, and the quote escaped.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

void WindowsProcessStarter::Start(const std::string& command_line, int window_style) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty() || args[0].empty()) {
    throw SystemError("StartProcess", command_line, "no program named");
  }
  const std::string program = args[0];
  if (!fs_.Exists(program)) {
    throw SystemError("StartProcess", program, ErrorText(ERROR_FILE_NOT_FOUND));
  }
  args[0] = fs_.HostPath(program);
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(a);
  }
  std::wstring wide_line = Wide(line);

  // The style reaches the child as the system hands it on: to the first window it shows.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(window_style);
  PROCESS_INFORMATION process{};
  const std::wstring application = Wide(args[0]);
  const BOOL started = CreateProcessW(application.c_str(), wide_line.data(), nullptr, nullptr,
                                      FALSE, 0, nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  if (!started) throw SystemError("StartProcess", program, ErrorText(error));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace qen::platform
