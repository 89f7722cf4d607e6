// The real platform services of one program run, for the system the program was built for.
// MakeServices is the only place that chooses them: the programs' main() and the tests' helpers
// call it; everything else receives a Platform.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <qen/export.h>

#include <qen/platform.h>
#include <qen/platform/change_notifier.h>

namespace qen::platform {

struct ServicesOptions {
  // The window's warning box and event pump. Null for a program without a window: warnings go
  // to standard error and waits sleep briefly between their looks.
  WarningBox* warnings = nullptr;
  EventPump* events = nullptr;
  // The window's event loop, which wakes the program on file changes. Null for a program
  // without one: every file watch is refused.
  HandleWatcher* handles = nullptr;
  // A host folder that holds the drives instead of the system's own (empty: the system's). On
  // Linux it is the drive prefix (drive C: is its drive_c); on Windows each drive letter X is
  // its subfolder X. Tests give every run a fresh one.
  std::string drives;

  // Headless, over the given drives folder.
  static ServicesOptions OnDrives(std::string folder) {
    ServicesOptions options;
    options.drives = std::move(folder);
    return options;
  }
};

class QEN_CXX_API Services {
 public:
  virtual ~Services() = default;
  virtual Platform& platform() = 0;
  // Wake-ups on file changes, told through the event loop of the options (refused without one,
  // and when the environment variable kNotificationsVariable switches them off).
  virtual ChangeNotifier& changes() = 0;
  // The host path of a Windows path as written: nothing looked up, no letter case matched. For
  // tests that look at files behind the file system's back.
  virtual std::string HostPathAsWritten(const std::string& windows_path) = 0;
};

QEN_CXX_API std::unique_ptr<Services> MakeServices(const ServicesOptions& options = {});

// Where drive C: lies, for a program's help text ("" where the drives are the system's own).
QEN_CXX_API std::string DrivesNote();

}  // namespace qen::platform
