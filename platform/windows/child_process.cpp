// Child processes for the tests on Windows: CreateProcessW with pipes or a file for the
// standard handles.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "platform/child_process.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

// Handles are inherited by every child started while they are inheritable: the children are
// started one at a time, each while only its own handles are.
std::mutex start_mutex;

std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(a);
  }
  return Wide(line);
}

// The test's own environment with the extra variables put in (names ignore case).
std::wstring EnvironmentBlock(const ExtraEnv& extra_env) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* e = strings; *e != L'\0'; e += wcslen(e) + 1) {
    const std::string entry = Narrow(e);
    bool replaced = false;
    for (const auto& [name, value] : extra_env) {
      if (text::StartsWithIgnoreCase(entry, name + "=")) replaced = true;
    }
    if (!replaced) block += std::wstring(e) + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : extra_env) block += Wide(name + "=" + value) + L'\0';
  block += L'\0';
  return block;
}

void Inheritable(HANDLE handle, bool on) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, on ? HANDLE_FLAG_INHERIT : 0);
}

HANDLE Spawn(const std::vector<std::string>& argv, const ExtraEnv& extra_env, HANDLE in, HANDLE out,
             HANDLE err) {
  std::wstring line = CommandLine(argv);
  std::wstring env = EnvironmentBlock(extra_env);
  std::lock_guard<std::mutex> lock(start_mutex);
  for (HANDLE h : {in, out, err}) Inheritable(h, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Hidden: nobody is there to see a window or to press a box's OK.
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Without a console of its own: under Wine a console's host process outlives a child that is
  // killed and keeps the test runner's output open, so the runner waits for it until it gives
  // up. The standard handles above are all a child needs.
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, env.data(),
                                      nullptr, &startup, &process);
  const DWORD error = GetLastError();
  for (HANDLE h : {in, out, err}) Inheritable(h, false);
  if (!started) throw std::runtime_error("cannot start " + argv[0] + ": " + ErrorText(error));
  CloseHandle(process.hThread);
  return process.hProcess;
}

// A program's text output ends its lines with CR LF on Windows; tests read lines as "\n".
std::string WithLineFeeds(std::string text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
  return text;
}

void ReadAll(HANDLE from, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ExtraEnv& extra_env) {
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, nullptr, 0) ||
      !CreatePipe(&out_read, &out_write, nullptr, 0) ||
      !CreatePipe(&err_read, &err_write, nullptr, 0)) {
    throw std::runtime_error("pipe failed");
  }
  HANDLE process = nullptr;
  try {
    process = Spawn(argv, extra_env, in_read, out_write, err_write);
  } catch (...) {
    for (HANDLE h : {in_read, in_write, out_read, out_write, err_read, err_write}) CloseHandle(h);
    throw;
  }
  for (HANDLE h : {in_read, out_write, err_write}) CloseHandle(h);

  ChildResult result;
  // Input, output and errors each on their own, so that none waits for another to be drained.
  std::thread writer([&] {
    size_t written = 0;
    while (written < input.size()) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(input.size() - written, 65536));
      if (!WriteFile(in_write, input.data() + written, want, &put, nullptr)) break;
      written += put;
    }
    CloseHandle(in_write);
  });
  std::thread errors([&] { ReadAll(err_read, &result.err); });
  ReadAll(out_read, &result.out);
  errors.join();
  writer.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  result.exit_code = static_cast<int>(code);
  result.out = WithLineFeeds(std::move(result.out));
  result.err = WithLineFeeds(std::move(result.err));
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ExtraEnv& extra_env, const std::string& output_path,
                                     const std::string& input_path) {
  SECURITY_ATTRIBUTES none{};
  none.nLength = sizeof none;
  const HANDLE in =
      CreateFileW(input_path.empty() ? L"NUL" : Wide(input_path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE out = CreateFileW(Wide(output_path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    throw std::runtime_error("cannot open the output " + output_path);
  }
  try {
    process_ = reinterpret_cast<std::intptr_t>(Spawn(argv, extra_env, in, out, out));
  } catch (...) {
    CloseHandle(in);
    CloseHandle(out);
    throw;
  }
  CloseHandle(in);
  CloseHandle(out);
}

namespace {

HANDLE AsHandle(std::intptr_t process) { return reinterpret_cast<HANDLE>(process); }

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM process_id) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(process_id)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

BackgroundProcess::~BackgroundProcess() {
  if (Running()) {
    TerminateProcess(AsHandle(process_), 1);
    Wait(5);
  }
  CloseHandle(AsHandle(process_));
}

bool BackgroundProcess::Running() {
  if (reaped_) return false;
  if (WaitForSingleObject(AsHandle(process_), 0) != WAIT_OBJECT_0) return true;
  reaped_ = true;
  DWORD code = 0;
  GetExitCodeProcess(AsHandle(process_), &code);
  status_ = killed_ ? -1 : static_cast<int>(code);
  return false;
}

// A request to end, as Windows makes one: its windows are asked to close.
void BackgroundProcess::Terminate() {
  if (Running()) EnumWindows(CloseWindowOf, static_cast<LPARAM>(GetProcessId(AsHandle(process_))));
}

void BackgroundProcess::Kill() {
  if (Running()) {
    killed_ = true;
    TerminateProcess(AsHandle(process_), 1);
  }
  Wait(5);
}

int BackgroundProcess::Wait(double seconds) {
  WaitUntil(seconds, [this] { return !Running(); });
  return reaped_ ? status_ : -1;
}

}  // namespace qen::platform
