// Child processes for end-to-end tests (the system's side lives in platform/).
#pragma once

#include "platform/child_process.h"

namespace tovik::testing {

using platform::BackgroundProcess;
using platform::ChildResult;
using platform::ExtraEnv;
using platform::RunChild;
using platform::WaitUntil;

}  // namespace tovik::testing
