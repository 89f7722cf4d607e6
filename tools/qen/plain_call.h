// What the plain command line says around one operation: names as a shell user types them,
// input that the libraries would silently refuse or cut, an empty answer that means "not
// there", and failures told with the host path and the part of the path that is missing. The
// libraries' behaviour stays as it is; only the command line's words and exit status say more.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <qen/error.h>
#include "tools/qen/operation.h"

namespace tovik::cli {

// A Linux path given as a name ("/home/u/x.txt") becomes the Windows path of the same file;
// a name that a shell has stripped of its backslashes ("C:Datab.txt") gets a warning. Gives,
// for each argument, whether it was such a Linux path (its bytes are the host's own names, to
// be left as they are).
std::vector<bool> PrepareNames(qen::Runtime& runtime, const Operation& op, Args& args,
                               std::ostream& warnings);

// Why the libraries would do nothing for this input (a blank name, a blank key or one holding
// "=" or a line break); nullopt when they would act on it.
std::optional<std::string> Refusal(const Operation& op, const Args& args);

// After a call that returned: why its result says that something is not there (an empty Query
// answer: a missing key, databank or folder), or that only part of the input was used (a value
// cut at its first line break); nullopt when the call did all it was asked.
std::optional<std::string> Shortfall(qen::Runtime& runtime, const Operation& op, const Args& args,
                                     const Json& result);

// What stands in the way of a databank at a (resolved) path: the drive, a folder, or the file
// itself missing or a folder; nullopt when the databank is there.
std::optional<std::string> WhatIsMissing(qen::Runtime& runtime, const std::string& path);

// A failure, with the host path beside the Windows one and, where a part of the path is
// missing, which one.
std::string DescribeFailure(qen::Runtime& runtime, const qen::SystemError& error);

}  // namespace tovik::cli
