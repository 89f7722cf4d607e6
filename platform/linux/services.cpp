// The real platform services of one program run on Linux, built together: the file system
// under the drive prefix, the system clock, the environment and process start, with the
// window's warning box and event pump, or the headless ones, and change notifications through
// the window's event loop.
#include <qen/platform/services.h>
#include "platform/headless.h"
#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

class PosixServices : public Services {
 public:
  explicit PosixServices(const ServicesOptions& options)
      : fs_(options.drives.empty() ? DefaultPrefix() : options.drives),
        env_(fs_.drives()),
        processes_(fs_),
        no_events_(clock_),
        inotify_(fs_, NotificationsSwitchedOff(env_) ? nullptr : options.handles),
        platform_{fs_,
                  clock_,
                  env_,
                  processes_,
                  options.warnings != nullptr ? *options.warnings : console_warnings_,
                  options.events != nullptr ? *options.events : no_events_} {}

  Platform& platform() override { return platform_; }
  ChangeNotifier& changes() override { return inotify_; }
  std::string HostPathAsWritten(const std::string& windows_path) override {
    return fs_.drives().ToHost(windows_path);
  }

 private:
  PosixFileSystem fs_;
  SystemClock clock_;
  PosixEnvironment env_;
  PosixProcessStarter processes_;
  ConsoleWarningBox console_warnings_;
  NoEventPump no_events_;
  InotifyNotifier inotify_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<Services> MakeServices(const ServicesOptions& options) {
  return std::make_unique<PosixServices>(options);
}

std::string DrivesNote() {
  return "drive C: is " + DefaultPrefix() +
         "/drive_c,\nset QEN_PREFIX to use another prefix; Z: is /";
}

}  // namespace qen::platform
