// Whether an application of the family is installed or running (by its own registration in the
// STATUS databank, never by a process list), starting it, and waiting until it runs.
#include <cmath>
#include <string>
#include <string_view>

#include <qen/error.h>
#include <qen/status_registry.h>
#include "common/text.h"
#include "status/internal/status_state.h"
#include "status/wait_timer.h"

namespace qen::status {

namespace {

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// A registered path is normally a program's full path, and program folders often hold blanks
// ("C:\Program Files\..."). Split as a command line, such a path would name a different program
// ("C:\Program"), so a path that as a whole names an existing program is started quoted, as
// that one program. Anything else is passed on as the command line it is.
std::string CommandLineFor(platform::FileSystem& fs, const std::string& path) {
  const std::string whole = text::Trim(path);
  if (whole.find(' ') == std::string::npos || whole.find('"') != std::string::npos) return path;
  bool names_program = fs.Exists(whole);
  if (!names_program && whole.size() > 4 &&
      text::EqualsIgnoreCase(std::string_view(whole).substr(whole.size() - 4), ".EXE")) {
    names_program = fs.Exists(whole.substr(0, whole.size() - 4));  // "X.EXE" standing as "X"
  }
  return names_program ? "\"" + whole + "\"" : path;
}

}  // namespace

bool StatusRegistry::IsInstalled(const std::string& app) {
  EnsureLocated();
  const bool installed = !text::Trim(state_->Query(app + " path")).empty();
  state_->Log("Determined if [" + app + "] is installed as [" + TrueFalse(installed) + "]");
  return installed;
}

bool StatusRegistry::IsRunning(const std::string& app) {
  EnsureLocated();
  const bool running = text::ToUpper(text::Trim(state_->Query(app + " running"))) == "YES";
  state_->Log("Determined if [" + app + "] is running as [" + TrueFalse(running) + "]");
  return running;
}

void StatusRegistry::RunApplication(const std::string& app, int32_t window_style) {
  EnsureLocated();
  State& s = *state_;
  const std::string path = s.Query(app + " path");
  if (text::Trim(path).empty()) {
    throw SystemError("RunApplication", s.status_path, "no path registered for [" + app + "]");
  }
  // The path comes from a file every program may write: the platform starts it as one program
  // with arguments, never through a shell, so no text in it can run a second command.
  s.platform.processes.Start(CommandLineFor(s.platform.fs, path), window_style);
  s.Log("Running application [" + app + "] (path is [" + path + "]) in state [" +
        std::to_string(window_style) + "]");
}

void StatusRegistry::EnsureApplicationRunning(const std::string& app, int32_t window_style) {
  EnsureLocated();
  State& s = *state_;
  s.Log("Supposed to make sure [" + app + "] is running...");
  if (!IsInstalled(app)) {
    s.Log(" App not installed");
    return;
  }
  if (IsRunning(app)) {
    s.Log(" App now running!");
    return;
  }
  s.Log(" App found not to be running");
  RunApplication(app, window_style);
  if (IsRunning(app)) {
    s.Log(" App now running!");
    return;
  }
  s.Log(" App not yet running, waiting...");

  // One cycle lasts between half a second and one and a half seconds; the user interface keeps
  // working meanwhile, and the event pump pauses while there is nothing to process.
  platform::Clock& clock = s.platform.clock;
  WaitTimer timer(clock);
  for (;;) {
    const double mark = text::RoundHalfEven(clock.SecondsSinceMidnight());
    s.data.InvalidateDatabankCaches(app + " running");
    do {
      s.platform.events.ProcessPendingEvents();
      if (s.platform.events.CloseRequested()) {
        s.Log("Stopped waiting for [" + app + "]: the program is closing.");
        return;
      }
    } while (std::fabs(clock.SecondsSinceMidnight() - mark) < 1);
    if (IsRunning(app)) break;
    if (timer.Elapsed() >= kEnsureRunningTimeoutSeconds) {
      const std::string why = "Gave up waiting for [" + app + "] to register as running after " +
                              std::to_string(static_cast<int>(kEnsureRunningTimeoutSeconds)) +
                              " seconds; going on without it.";
      s.Log(why);
      s.Report(why);
      return;
    }
  }
  s.Log(" App now running!");
}

}  // namespace qen::status
