// Starting programs on Windows: CreateProcessW with the window style, never through a shell.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include <qen/error.h>
#include "common/text.h"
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
    throw SystemError("StartProcess", program, ErrorText(ERROR_FILE_NOT_FOUND),
                      SystemError::Kind::kNotFound);
  }
  args[0] = fs_.HostPath(program);
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(a);
  }
  std::wstring wide_line = Wide(line);

  // The style reaches the child as the system hands it on: to the first window it shows.
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = static_cast<WORD>(window_style);
  // The child reads nothing of ours and writes nothing into our output (a starter's standard
  // output may be a protocol, as qen batch's is): its standard input and output are the null
  // device; its errors still reach our standard error, as on Linux. It inherits these handles
  // and no other (not the pipes a program that started us may have handed down).
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) {
    throw SystemError("StartProcess", program, "the null device: " + ErrorText(GetLastError()));
  }
  HANDLE errors = nullptr;
  const HANDLE our_errors = GetStdHandle(STD_ERROR_HANDLE);
  if (our_errors == nullptr || our_errors == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), our_errors, GetCurrentProcess(), &errors, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    errors = nullptr;  // a program without a console: its child's errors go nowhere either
  }
  startup.StartupInfo.hStdInput = null_device;
  startup.StartupInfo.hStdOutput = null_device;
  startup.StartupInfo.hStdError = errors != nullptr ? errors : null_device;
  HANDLE handed_down[2] = {null_device, errors};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  const bool listed =
      InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_down,
                                (errors != nullptr ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr);
  startup.lpAttributeList = listed ? list : nullptr;
  PROCESS_INFORMATION process{};
  const std::wstring application = Wide(args[0]);
  const BOOL started = CreateProcessW(
      application.c_str(), wide_line.data(), nullptr, nullptr, listed ? TRUE : FALSE,
      listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(list);
  CloseHandle(null_device);
  if (errors != nullptr) CloseHandle(errors);
  if (!started) throw SystemError("StartProcess", program, ErrorText(error));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace qen::platform
