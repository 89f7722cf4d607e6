// upkeep: the family's maintenance program over the real platform (headless).
#include <iostream>
#include <string>
#include <vector>

#include "platform/posix.h"
#include "tools/upkeep/upkeep.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tovik::platform::PosixFileSystem fs;
  tovik::platform::SystemClock clock;
  tovik::platform::PosixEnvironment env(fs.drives());
  tovik::platform::PosixProcessStarter processes(fs);
  tovik::platform::ConsoleWarningBox warnings;
  tovik::platform::NoEventPump events(clock);
  tovik::platform::Platform platform{fs, clock, env, processes, warnings, events};
  return tovik::upkeep::UpkeepProgram(platform, std::cout, std::cerr).Run(args);
}
