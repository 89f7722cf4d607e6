// The real platform services of one program run on Linux, built together: the file system
// under the drive prefix, the system clock, the environment and process start, with a warning
// box and an event pump that a program with a window replaces by its own.
#pragma once

#include "platform/platform.h"
#include "platform/posix.h"

namespace tovik::platform {

class PosixServices {
 public:
  // Headless: warnings go to standard error, waits sleep briefly instead of processing events.
  PosixServices();
  // With a window: its warning box and its event pump.
  PosixServices(WarningBox& warnings, EventPump& events);
  PosixServices(const PosixServices&) = delete;
  PosixServices& operator=(const PosixServices&) = delete;

  Platform& platform() { return platform_; }

  PosixFileSystem fs;
  SystemClock clock;
  PosixEnvironment env;
  PosixProcessStarter processes;

 private:
  ConsoleWarningBox console_warnings_;
  NoEventPump no_events_;
  Platform platform_;
};

}  // namespace tovik::platform
