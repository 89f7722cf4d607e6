// The real platform services of one program run on Windows.
#include <qen/platform/services.h>
#include "platform/headless.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// QEN_PREFIX names stand-in drives when it is a Windows path ("D:\Trial", "\\server\share").
// A Linux path that a Linux shell passes on to a program under Wine ("/home/x/.wine") is not
// one: such a program uses the drives Wine gives it.
std::string DrivesFromEnvironment(Environment& env) {
  const std::string prefix = env.Get("QEN_PREFIX");
  const bool windows_form = (prefix.size() >= 3 && IsLetter(prefix[0]) && prefix[1] == ':' &&
                             (prefix[2] == '\\' || prefix[2] == '/')) ||
                            prefix.rfind("\\\\", 0) == 0;
  return windows_form ? prefix : "";
}

class WindowsServices : public Services {
 public:
  WindowsServices(const ServicesOptions& options, const std::string& drives)
      : fs_(drives),
        env_(fs_),
        processes_(fs_),
        no_events_(clock_),
        notifier_(fs_, NotificationsSwitchedOff(env_) ? nullptr : options.handles),
        platform_{fs_,
                  clock_,
                  env_,
                  processes_,
                  options.warnings != nullptr ? *options.warnings : console_warnings_,
                  options.events != nullptr ? *options.events : no_events_} {}

  Platform& platform() override { return platform_; }
  ChangeNotifier& changes() override { return notifier_; }
  std::string HostPathAsWritten(const std::string& windows_path) override {
    return fs_.SystemPath(windows_path);
  }

 private:
  WindowsFileSystem fs_;
  SystemClock clock_;
  WindowsEnvironment env_;
  WindowsProcessStarter processes_;
  ConsoleWarningBox console_warnings_;
  NoEventPump no_events_;
  DirectoryChangeNotifier notifier_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<Services> MakeServices(const ServicesOptions& options) {
  std::string drives = options.drives;
  if (drives.empty()) {
    WindowsFileSystem system_drives;
    WindowsEnvironment env(system_drives);
    drives = DrivesFromEnvironment(env);
  }
  return std::make_unique<WindowsServices>(options, drives);
}

std::string DrivesNote() {
  WindowsFileSystem system_drives;
  WindowsEnvironment env(system_drives);
  const std::string drives = DrivesFromEnvironment(env);
  if (drives.empty()) return "";
  return "drive C: is " + drives + "\\drive_c, from QEN_PREFIX";
}

}  // namespace qen::platform
