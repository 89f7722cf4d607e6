#include "tools/qen/qen_commands.h"

#include <iostream>

#include "tools/qen/console.h"
#include "tools/qen/tell.h"

namespace tovik::qen {

std::optional<int> RunExtraCommand(Runtime& runtime, const std::vector<std::string>& words) {
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (words[0] == "console") return RunConsole(runtime, args);
  if (words[0] == "tell") {
    if (args.size() != 2) {
      std::cerr << "usage: qen tell APP TEXT\n";
      return 2;
    }
    try {
      Tell(runtime, args[0], args[1]);
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "qen tell: " << e.what() << "\n";
      return 1;
    }
  }
  return std::nullopt;
}

void PrintExtraCommandsHelp(std::ostream& out) {
  out << "  qen console           talk to Tovik: stands in for the shell and the function\n"
         "                        server on this computer (qen console --help)\n"
         "  qen tell APP TEXT     one message to an application's interface file, with a\n"
         "                        source line naming this computer\n";
}

}  // namespace tovik::qen
