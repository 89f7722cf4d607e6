// Commands of qen that are more than one library operation (the console, tell).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <qen/runtime.h>

namespace tovik::cli {

// Runs words[0] when it is one of these commands and returns its exit status; nullopt otherwise.
std::optional<int> RunExtraCommand(qen::Runtime& runtime, const std::vector<std::string>& words);
void PrintExtraCommandsHelp(std::ostream& out);

}  // namespace tovik::cli
