// Starting programs. A command line is split into arguments by the Windows quoting rules and the
// program is started directly, never through a shell.
#pragma once

#include <string>
#include <vector>

#include <qen/export.h>

namespace qen::platform {

class QEN_CXX_API ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts the command line without waiting. window_style is a Windows show-window code (6 =
  // minimised, without focus); it reaches the child as the show-window code of its start-up
  // information on Windows, and as QEN_WINDOW_STYLE on Linux. Throws SystemError
  // ("StartProcess", program path) when the program cannot be started.
  virtual void Start(const std::string& command_line, int window_style) = 0;
};

// Splits a Windows command line into arguments (the rules of CommandLineToArgvW).
QEN_CXX_API std::vector<std::string> SplitCommandLine(const std::string& command_line);

}  // namespace qen::platform
