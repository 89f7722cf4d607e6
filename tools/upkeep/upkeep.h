// Upkeep, the family's maintenance program. The STATUS size guard of every program starts it
// (without arguments) from the path registered under "Upkeep path" when the STATUS databank has
// grown too large, and waits until it has registered as running and then as not running again.
//
//   upkeep            register as "Upkeep" running, shrink the STATUS databank without changing
//                     what any key reads (StatusCompactor), register as not running
//   upkeep --install  record this program's path under "Upkeep path" (so that the size guard
//                     finds it) and "Upkeep running" = No
//   upkeep --help     usage
//
// Exit status 0 on success; on failure the reason goes to the error stream and the status is 1.
// It needs no display: nothing it does shows a window.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <qen/platform.h>

namespace tovik::upkeep {

// A run stays registered as running at least this long: watchers look about once a second (a
// cycle lasts up to one and a half seconds), and a run they never see would leave them waiting
// until their time-out.
inline constexpr double kMinimumRunSeconds = 3;

class UpkeepProgram {
 public:
  UpkeepProgram(qen::platform::Platform& platform, std::ostream& out, std::ostream& err)
      : platform_(platform), out_(out), err_(err) {}

  // Runs with the command-line words after the program name; returns the exit status.
  int Run(const std::vector<std::string>& args);

 private:
  int Maintain(bool quiet);
  int Install();
  void PrintUsage(std::ostream& to);

  qen::platform::Platform& platform_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace tovik::upkeep
