// upkeep: the family's maintenance program over the real platform (headless).
#include <iostream>
#include <string>
#include <vector>

#include <qen/platform/services.h>
#include "tools/upkeep/upkeep.h"

// The program name is dropped from argv, so a plain maintenance run reaches Run with an empty
// list. --version is answered before any platform services are made.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "upkeep " << TOVIK_VERSION << "\n";
    return 0;
  }
  const auto services = qen::platform::MakeServices();
  return tovik::upkeep::UpkeepProgram(services->platform(), std::cout, std::cerr).Run(args);
}
