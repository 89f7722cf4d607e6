// The text of tovik --help.
#pragma once

#include <string>

namespace tovik::agent {

// prefix: the host folder of the drive prefix in use.
std::string UsageText(const std::string& prefix);

}  // namespace tovik::agent
