// Finding the STATUS databank through the root databank, its size guard, and "STATUS.log".
#include <cmath>
#include <string>

#include <qen/status_registry.h>
#include "common/text.h"
#include "status/internal/status_state.h"
#include "status/wait_timer.h"

namespace qen::status {

namespace {

// Finds the STATUS databank by asking the root databank for its path and, when the file has grown
// too large, holds up start-up while the Upkeep program deals with it. The methods share one
// State: LocateStatusDatabank fills status_path, which StatusFileSize and RunSizeGuard read, so it
// has to be set before they run. The guard warns, starts Upkeep, then checks size and registration
// about once a second until the wait may end, a close is requested or the time-out passes.
// TrimStatusLog clears the old log and switches logging on.
constexpr const char* kRootStatusKey = "STATUS";
constexpr const char* kGuardBoxTitle = "QEN STATUS subsystem";

std::string GuardBoxText() {
  return std::string(
             "The STATUS databank size has been determined to be too big (over 30k), which would "
             "otherwise cause this application to stop responding. ") +
         std::string(text::kCrLf) + std::string(text::kCrLf) +
         "This application will now wait until the error is repaired and then resume loading." +
         std::string(text::kCrLf) + std::string(text::kCrLf) + "Press OK to begin.";
}

}  // namespace

StatusRegistry::StatusRegistry(databank::Databank& data, interface_files::InterfaceFiles& files,
                               platform::Platform& platform)
    : state_(std::make_unique<State>(data, files, platform)) {}

StatusRegistry::~StatusRegistry() = default;

void StatusRegistry::SetReporter(Reporter reporter) { state_->reporter = std::move(reporter); }

void StatusRegistry::SetProgressReporter(Reporter progress) {
  state_->progress = std::move(progress);
}

void StatusRegistry::SetSizeGuardEnabled(bool enabled) { state_->size_guard_enabled = enabled; }

const std::string& StatusRegistry::StatusPath() const { return state_->status_path; }

bool StatusRegistry::StatusLogging() const { return state_->logging; }

void StatusRegistry::EnsureLocated() {
  if (state_->status_path.empty()) LocateStatusDatabank();
}

void StatusRegistry::LocateStatusDatabank() {
  State& s = *state_;
  std::string path = s.data.Query(databank::kRootDatabank, kRootStatusKey);
  if (path.empty()) {
    path = s.data.DatabankTempDir() + "\\STATUS";
    // Storing the default lets later lookups of the root entry find the same path. The STATUS file
    // itself is not created here.
    s.data.Set(databank::kRootDatabank, kRootStatusKey, path);
  }
  s.status_path = path;
  s.Log("Located STATUS databank in [" + s.status_path + "]");
  // IsInstalled reads the STATUS databank, so status_path must be set by now. With the guard
  // switched off that lookup is skipped too.
  if (s.size_guard_enabled && IsInstalled(kUpkeepApp)) RunSizeGuard();
  s.Log("");
}

int64_t StatusRegistry::StatusFileSize() {
  State& s = *state_;
  const auto info = s.platform.fs.Stat(s.data.ResolveDatabankPath(s.status_path));
  return info ? info->size : 0;
}

void StatusRegistry::RunSizeGuard() {
  State& s = *state_;
  const int64_t size = StatusFileSize();
  s.Log("Databank size [" + std::to_string(size) + "]");
  // Exactly 30720 bytes still passes; 30721 sets the guard going.
  if (size <= kGuardThreshold) return;

  s.platform.warnings.ShowWarning(kGuardBoxTitle, GuardBoxText());
  s.Log("Problem. Starting Upkeep program.");
  EnsureApplicationRunning(kUpkeepApp, kUpkeepWindowStyle);

  // Checks about once a second (whenever the counter has moved a second away from the mark),
  // sleeping in between instead of spinning.
  platform::Clock& clock = s.platform.clock;
  WaitTimer timer(clock);
  // A mark of 0 makes the first check run at once, except within the first second after midnight.
  double mark = 0;
  double told_at = -kGuardProgressSeconds;
  for (;;) {
    if (s.platform.events.CloseRequested()) {
      // A close request that came in the wait for Upkeep to start: nobody waits for start-up.
      s.Log("Stopped waiting for Upkeep: the program is closing.");
      return;
    }
    const double now = clock.SecondsSinceMidnight();
    // The absolute difference also covers midnight, when the counter falls back to 0. Rounding the
    // mark keeps checks near whole seconds: a check at 500.6 sets it to 501, so the next comes at
    // 502; one at 500.4 sets 500, so the next comes at 501.
    if (std::fabs(now - mark) >= 1) {
      mark = text::RoundHalfEven(now);
      s.Log("Waiting...");
      // A missing or empty databank registers nobody as running, Upkeep included.
      const int64_t current = StatusFileSize();
      const bool running = current > 0 && IsRunning(kUpkeepApp);
      // Both conditions must hold. At 40000 bytes the wait ends as soon as Upkeep is gone, though
      // that size set the guard going; at 60000 bytes it goes on even after Upkeep has gone.
      if (current < kReleaseThreshold && !running) break;
      const double elapsed = timer.Elapsed();
      if (s.progress && elapsed - told_at >= kGuardProgressSeconds) {
        told_at = elapsed;
        s.progress("waiting for Upkeep to shrink the STATUS databank [" + s.status_path + "] (" +
                   std::to_string(current) + " bytes; the wait ends below " +
                   std::to_string(kReleaseThreshold) +
                   " bytes once Upkeep has ended): " + std::to_string(static_cast<int>(elapsed)) +
                   " s of at most " + std::to_string(static_cast<int>(kGuardTimeoutSeconds)) +
                   ". To go on at once, shrink it with upkeep, or end the Upkeep that runs.");
      }
      if (timer.Elapsed() >= kGuardTimeoutSeconds) {
        const std::string why =
            "The STATUS databank size guard gave up waiting after " +
            std::to_string(static_cast<int>(kGuardTimeoutSeconds)) + " seconds: [" + s.status_path +
            "] holds " + std::to_string(current) + " bytes and Upkeep is " +
            (running ? "still registered as running" : "not registered as running") +
            ". Start-up goes on.";
        s.Log(why);
        s.Report(why);
        return;
      }
    }
    clock.Sleep(kGuardPollSeconds);
  }
  s.Log("Upkeep program finnished.");
}

void StatusRegistry::TrimStatusLog(bool keep_previous) {
  State& s = *state_;
  platform::FileSystem& fs = s.platform.fs;
  const std::string log = s.platform.env.ProgramDirectory() + "\\" + kStatusLog;
  const std::string previous = log + ".x";
  if (keep_previous) {
    // The previous generation goes even when there is no current log to replace it. Removing it
    // first frees the name for the rename.
    if (fs.Exists(previous)) fs.Remove(previous);
    if (fs.Exists(log)) fs.Rename(log, previous);
  } else if (fs.Exists(log)) {
    fs.Remove(log);
  }
  s.logging = true;
}

}  // namespace qen::status
