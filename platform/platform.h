// The bundle of platform services one program run uses. main() chooses the real ones; tests put
// in their own. Nothing outside platform/ talks to the operating system except through these.
#pragma once

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/processes.h"
#include "platform/user_interface.h"

namespace tovik::platform {

struct Platform {
  FileSystem& fs;
  Clock& clock;
  Environment& env;
  ProcessStarter& processes;
  WarningBox& warnings;
  EventPump& events;
};

}  // namespace tovik::platform
