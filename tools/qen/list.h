// `qen list NAME [--json]`: every entry of a databank as it stands in the file, in its order,
// as key=value lines (or one JSON object a line), keys and values trimmed as Query reads them.
#pragma once

#include <string>
#include <vector>

#include <qen/runtime.h>

namespace tovik::cli {

// Returns the exit status: 0 listed (an empty databank lists nothing), 1 no such databank,
// 2 bad usage.
int RunList(qen::Runtime& runtime, const std::vector<std::string>& args);

}  // namespace tovik::cli
