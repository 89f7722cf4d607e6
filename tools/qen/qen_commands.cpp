#include "tools/qen/qen_commands.h"

#include <iostream>

#include "platform/line_input.h"
#include "tools/qen/console.h"
#include "tools/qen/encoding.h"
#include "tools/qen/list.h"
#include "tools/qen/tell.h"

namespace tovik::qen {

std::optional<int> RunExtraCommand(Runtime& runtime, const std::vector<std::string>& words) {
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (words[0] == "console") return RunConsole(runtime, args);
  if (words[0] == "list") return RunList(runtime, args);
  if (words[0] == "tell") {
    if (args.size() != 2) {
      std::cerr << "usage: qen tell APP TEXT\n";
      return 2;
    }
    std::string text = args[1];
    if (platform::TerminalSpeaksUtf8()) {
      std::string why;
      const std::optional<std::string> stored = Utf8ToStored(text, &why);
      if (!stored) {
        std::cerr << "qen tell: TEXT: " << why << "\n";
        return 1;
      }
      text = *stored;
    }
    try {
      Tell(runtime, args[0], text);
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "qen tell: " << e.what() << "\n";
      return 1;
    }
  }
  return std::nullopt;
}

void PrintExtraCommandsHelp(std::ostream& out) {
  out << "  qen list NAME [--json]            every entry of a databank, key=value a line\n"
         "  qen tell APP TEXT                 one message to an application's interface file,\n"
         "                                    with a source line naming this computer\n"
         "  qen console                       talk to Tovik: stands in for the shell and the\n"
         "                                    function server here (qen console --help)\n";
}

}  // namespace tovik::qen
