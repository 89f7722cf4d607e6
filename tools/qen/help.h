// qen's help texts: the whole overview (everyday commands first, the libraries' operations
// after) and one operation's page (arguments, result, exit status, an example).
#pragma once

#include <ostream>
#include <string>

#include "tools/qen/operation.h"

namespace tovik::cli {

void PrintHelp(const OperationTable& table, std::ostream& out);
void PrintOperationHelp(const Operation& op, std::ostream& out);
// The page of list, tell or batch; false for any other word.
bool PrintCommandHelp(const std::string& command, std::ostream& out);
// Every command word qen takes, one a line: for shell completion.
void PrintCommandWords(const OperationTable& table, std::ostream& out);

}  // namespace tovik::cli
