// Lines that a person types, read while the program goes on with other work: with the system's
// own line editing and history when standard input is a terminal, plain lines otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qen::platform {

class LineInput {
 public:
  virtual ~LineInput() = default;
  // Waits up to the given seconds for input and appends every line completed meanwhile, without
  // its line break (CR LF or LF). False once the input has ended; a last line without a line
  // break is given then.
  virtual bool Poll(double seconds, std::vector<std::string>& lines) = 0;
  // Shows text (whole lines) on standard output without disturbing a line being typed.
  virtual void Show(const std::string& text) = 0;
};

// True when standard input is a terminal.
bool StandardInputIsTerminal();
// True when the command line's words and the terminal's text are UTF-8 (Linux); false when they
// are already the family's code page (Windows' ANSI code page).
bool TerminalSpeaksUtf8();
// The keys that end a terminal's input on this system, as a person is told them.
std::string EndOfInputKeys();
// Reads standard input; with editing, the prompt stands before each line being typed (for a
// terminal), without it, lines are read as they come (a pipe, a file, a script).
std::unique_ptr<LineInput> OpenStandardInput(bool editing, const std::string& prompt);

}  // namespace qen::platform
