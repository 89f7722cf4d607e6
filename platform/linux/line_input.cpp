// Standard input on Linux: readline's callback interface for a terminal (line editing and
// history), plain reads for anything else; poll() waits for either.
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "platform/line_input.h"

namespace qen::platform {

namespace {

// Lines typed at the readline prompt arrive in OnLine, which gets no user data: it reaches the
// one editing input that is open (readline itself serves one terminal at a time).
class EditedInput;
EditedInput* g_open = nullptr;

class EditedInput : public LineInput {
 public:
  explicit EditedInput(const std::string& prompt) {
    g_open = this;
    rl_callback_handler_install(prompt.c_str(), OnLine);
  }
  ~EditedInput() override {
    if (!ended_) rl_callback_handler_remove();
    g_open = nullptr;
  }

  bool Poll(double seconds, std::vector<std::string>& lines) override {
    if (ended_) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(seconds * 1000)) > 0) rl_callback_read_char();
    lines.insert(lines.end(), typed_.begin(), typed_.end());
    typed_.clear();
    return !ended_;
  }

  void Show(const std::string& text) override {
    if (ended_) {
      std::cout << text << std::flush;
      return;
    }
    char* saved = rl_copy_text(0, rl_end);
    const int point = rl_point;
    rl_save_prompt();
    rl_replace_line("", 0);
    rl_redisplay();
    std::cout << "\r" << text << std::flush;
    rl_restore_prompt();
    rl_replace_line(saved, 0);
    rl_point = point;
    rl_forced_update_display();
    std::free(saved);
  }

 private:
  static void OnLine(char* line) {
    EditedInput* self = g_open;
    if (line == nullptr) {
      rl_callback_handler_remove();
      if (self != nullptr) self->ended_ = true;
      return;
    }
    if (*line != '\0') add_history(line);
    if (self != nullptr) self->typed_.push_back(line);
    std::free(line);
  }

  std::vector<std::string> typed_;
  bool ended_ = false;
};

class PlainInput : public LineInput {
 public:
  bool Poll(double seconds, std::vector<std::string>& lines) override {
    if (ended_) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      ended_ = true;
      if (!pending_.empty()) lines.push_back(pending_);
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      pending_.erase(0, nl + 1);
    }
    return true;
  }

  void Show(const std::string& text) override { std::cout << text << std::flush; }

 private:
  std::string pending_;  // bytes of a line not yet ended
  bool ended_ = false;
};

}  // namespace

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool TerminalSpeaksUtf8() { return true; }

std::string EndOfInputKeys() { return "Ctrl-D"; }

std::unique_ptr<LineInput> OpenStandardInput(bool editing, const std::string& prompt) {
  if (editing) return std::make_unique<EditedInput>(prompt);
  return std::make_unique<PlainInput>();
}

}  // namespace qen::platform
