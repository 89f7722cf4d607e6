// Standard input on Windows. A console reads whole lines with its own line editing and history
// (arrow keys, F7); a pipe or a file is read as it comes. Either way a reading thread waits on
// the input, so that the program's loop only looks at what has arrived.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/line_input.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The lines the reading thread has completed, and whether the input has ended. Shared with the
// thread, which outlives the reader when it still waits on the input at the program's end.
struct Lines {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> lines;
  bool ended = false;

  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
    arrived.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    arrived.notify_all();
  }
};

void ReadConsoleLines(HANDLE input, std::string prompt, std::shared_ptr<Lines> lines) {
  SetConsoleMode(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring pending;
  WriteOut(prompt);
  for (;;) {
    wchar_t buffer[1024];
    DWORD got = 0;
    if (!ReadConsoleW(input, buffer, 1024, &got, nullptr) || got == 0) break;
    pending.append(buffer, got);
    bool end_of_input = false;
    for (size_t nl; (nl = pending.find(L'\n')) != std::wstring::npos;) {
      std::wstring line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      // Ctrl+Z at the start of a line ends the input, as it ends a console's input everywhere.
      if (!line.empty() && line[0] == 0x1A) {
        end_of_input = true;
        break;
      }
      lines->Add(Narrow(line));
      WriteOut(prompt);
    }
    if (end_of_input) break;
  }
  lines->End();
}

void ReadPlainLines(HANDLE input, std::shared_ptr<Lines> lines) {
  std::string pending;
  for (;;) {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    pending.append(buffer, got);
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines->Add(line);
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) lines->Add(pending);
  lines->End();
}

class ThreadedInput : public LineInput {
 public:
  ThreadedInput(bool editing, const std::string& prompt)
      : lines_(std::make_shared<Lines>()), editing_(editing), prompt_(prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::shared_ptr<Lines> lines = lines_;
    if (editing && IsConsole(input)) {
      std::thread(ReadConsoleLines, input, prompt, lines).detach();
    } else {
      editing_ = false;
      std::thread(ReadPlainLines, input, lines).detach();
    }
  }

  bool Poll(double seconds, std::vector<std::string>& out) override {
    std::unique_lock<std::mutex> lock(lines_->mutex);
    lines_->arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return !lines_->lines.empty() || lines_->ended; });
    while (!lines_->lines.empty()) {
      out.push_back(std::move(lines_->lines.front()));
      lines_->lines.pop_front();
    }
    return !lines_->ended;
  }

  // The console keeps what is being typed; the text goes above a fresh prompt.
  void Show(const std::string& text) override {
    if (!editing_) {
      WriteOut(text);
      return;
    }
    bool ended;
    {
      std::lock_guard<std::mutex> lock(lines_->mutex);
      ended = lines_->ended;
    }
    WriteOut("\r" + text + (ended ? "" : prompt_));
  }

 private:
  std::shared_ptr<Lines> lines_;
  bool editing_;
  std::string prompt_;
};

}  // namespace

bool StandardInputIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

bool TerminalSpeaksUtf8() { return false; }

std::string EndOfInputKeys() { return "Ctrl-Z then Enter"; }

std::unique_ptr<LineInput> OpenStandardInput(bool editing, const std::string& prompt) {
  return std::make_unique<ThreadedInput>(editing, prompt);
}

}  // namespace qen::platform
