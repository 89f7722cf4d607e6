// Child processes for end-to-end tests (the system's side lives in platform/).
#pragma once

#include "platform/child_process.h"

namespace tovik::testing {

using qen::platform::BackgroundProcess;
using qen::platform::ChildResult;
using qen::platform::ExtraEnv;
using qen::platform::RunChild;
using qen::platform::WaitUntil;

}  // namespace tovik::testing
