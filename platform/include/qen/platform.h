// The bundle of platform services one program run uses. main() chooses the real ones
// (MakeServices, <qen/platform/services.h>); tests put in their own. Nothing outside the platform
// talks to the operating system except through these. The services must outlive every object
// that is given the Platform.
#pragma once

#include <qen/platform/clock.h>
#include <qen/platform/environment.h>
#include <qen/platform/file_system.h>
#include <qen/platform/processes.h>
#include <qen/platform/user_interface.h>

namespace qen::platform {

struct Platform {
  FileSystem& fs;
  Clock& clock;
  Environment& env;
  ProcessStarter& processes;
  WarningBox& warnings;
  EventPump& events;
};

}  // namespace qen::platform
