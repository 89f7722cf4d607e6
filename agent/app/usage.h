// The text of tovik --help.
#pragma once

#include <string>

namespace tovik::agent {

// drives_note: where drive C: lies ("" where the drives are the system's own).
std::string UsageText(const std::string& drives_note);

}  // namespace tovik::agent
