// Checking and running one operation call, shared by the command line and batch mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/qen/operation.h"

namespace tovik::cli {

// Why a call's arguments do not fit its operation, or nullopt when they do.
std::optional<std::string> CheckArguments(const Operation& op, const std::vector<Json>& args);

// Turns command-line words into JSON arguments by the operation's kinds; nullopt (with the reason
// in *error) when a word does not fit (a number that is no whole number, a flag that is no flag).
std::optional<std::vector<Json>> ArgumentsFromWords(const Operation& op,
                                                    const std::vector<std::string>& words,
                                                    std::string* error);

// Every string inside a JSON value turned into its stored form (false, with the reason, when one
// cannot be stored), or back into UTF-8.
bool StringsToStored(Json& value, std::string* error);
void StringsToUtf8(Json& value);

// The usage line of an operation: "qen query NAME KEY".
std::string Usage(const Operation& op);

// How deep arrays and objects may nest in one batch line, the line's own array included.
inline constexpr int kMaxBatchNesting = 64;

// One batch line in, one JSON object out: {"ok": true, "result": R, "args": [...]} or
// {"ok": false, "error": "..."}. Never throws; a line nested deeper than kMaxBatchNesting is
// answered with an error.
Json RunBatchLine(const OperationTable& table, qen::Runtime& runtime, const std::string& line);

}  // namespace tovik::cli
