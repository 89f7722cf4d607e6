// Dates and times as the family writes them: date "MM-DD-YYYY", time "HH:MM:SS". Beside the
// seam, since they read its DateTime; the rest of the text helpers are in common/text.h.
#pragma once

#include <string>

#include <qen/platform/file_system.h>

namespace qen::text {

std::string FormatDate(const platform::DateTime& t);
std::string FormatTime(const platform::DateTime& t);

}  // namespace qen::text
