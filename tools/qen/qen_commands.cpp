#include "tools/qen/qen_commands.h"

namespace tovik::qen {

std::optional<int> RunExtraCommand(Runtime& runtime, const std::vector<std::string>& words) {
  (void)runtime;
  (void)words;
  return std::nullopt;
}

void PrintExtraCommandsHelp(std::ostream& out) { (void)out; }

}  // namespace tovik::qen
