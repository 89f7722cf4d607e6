// Text as the family stores it and as JSON and a Linux terminal show it (see
// common/utf8_text.h), under the names qen's own code uses.
#pragma once

#include "common/utf8_text.h"

namespace tovik::cli {

using qen::platform::StoredToUtf8;
using qen::platform::Utf8ToStored;

}  // namespace tovik::cli
