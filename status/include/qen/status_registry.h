// The status registry: the STATUS databank that all programs of the family share (who runs,
// since when, from where), its size guard with the maintenance program "Upkeep", the local ID
// and pulse, and starting an application from its registered path.
//
// Every operation finds the STATUS databank first (LocateStatusDatabank) while StatusPath is
// still empty; reads go through Query and writes through Set on StatusPath, so the databank
// engine's caches apply. Log lines go to "STATUS.log" in the program directory, and only after
// TrimStatusLog has switched logging on.
//
// Lifetime and threads: the Databank, InterfaceFiles and Platform given to the constructor must
// outlive the StatusRegistry. One object serves one thread.
//
// Failures: a file or databank step that fails throws qen::SystemError (<qen/error.h>) and ends
// the operation. The
// one exception is RegisterApplication, which retries a failed attempt (see below).
//
// Waits never burn a processor and never hold start-up for ever:
// - the size guard sleeps on the platform clock between its looks at the clock and checks the
//   databank about once a second; it gives up after kGuardTimeoutSeconds;
// - EnsureApplicationRunning processes pending events (the event pump pauses when there are
//   none) and gives up after kEnsureRunningTimeoutSeconds;
// - RegisterApplication pauses kRegisterRetryPauseSeconds between attempts and gives up after
//   kRegisterAttempts.
// A wait that gives up lets its caller go on; the reason goes to the reporter (SetReporter) and,
// while logging is on, to "STATUS.log".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <qen/export.h>

#include <qen/databank.h>
#include <qen/error.h>
#include <qen/interface_files.h>
#include <qen/platform.h>

namespace qen::status {

// The guard acts on a STATUS databank longer than this (a file of exactly this size passes).
inline constexpr int64_t kGuardThreshold = 30720;
// Once Upkeep has been started, the guard's wait may end only below this size.
inline constexpr int64_t kReleaseThreshold = 51200;

// Upkeep shrinks even a large databank in well under a second; two minutes covers a slow disk on
// a busy machine without leaving a person staring at a window that never appears.
inline constexpr double kGuardTimeoutSeconds = 120;
// How often the size guard's wait tells its progress (SetProgressReporter).
inline constexpr double kGuardProgressSeconds = 5;
// Pause between two looks at the clock inside the size guard's wait.
inline constexpr double kGuardPollSeconds = 0.1;
// How long EnsureApplicationRunning waits for a started application to register as running.
inline constexpr double kEnsureRunningTimeoutSeconds = 60;
// RegisterApplication: attempts in all, and the pause between two of them.
inline constexpr int kRegisterAttempts = 20;
inline constexpr double kRegisterRetryPauseSeconds = 0.5;

// Window style with which the size guard starts Upkeep: minimised, leaving the focus elsewhere.
inline constexpr int32_t kUpkeepWindowStyle = 6;
inline constexpr const char* kUpkeepApp = "Upkeep";
inline constexpr const char* kStatusLog = "STATUS.log";

class QEN_CXX_API StatusRegistry : public interface_files::LocalIdSource {
 public:
  // Receives a sentence for a person: why a wait gave up, or a failed registration attempt.
  using Reporter = std::function<void(const std::string&)>;

  StatusRegistry(databank::Databank& data, interface_files::InterfaceFiles& files,
                 platform::Platform& platform);
  ~StatusRegistry() override;
  StatusRegistry(const StatusRegistry&) = delete;
  StatusRegistry& operator=(const StatusRegistry&) = delete;

  // Where the reasons of given-up waits and failed registration attempts go. The default
  // reports nothing; programs wire it to standard error.
  void SetReporter(Reporter reporter);
  // While the size guard waits: what it waits for, how long so far and how to go on at once, when
  // the wait begins and then every kGuardProgressSeconds. For a person watching a terminal; the
  // default says nothing.
  void SetProgressReporter(Reporter progress);

  // --- STATUS databank and size guard.
  // Reads StatusPath from the root databank (key "STATUS"), recording DatabankTempDir + "\STATUS"
  // there when it is missing. Then, when Upkeep is installed and the databank is longer than
  // kGuardThreshold: shows the warning box, starts Upkeep (window style 6) and waits until the
  // databank is shorter than kReleaseThreshold and Upkeep no longer runs, or until
  // kGuardTimeoutSeconds have passed.
  void LocateStatusDatabank();
  // On by default. The maintenance program switches it off: it is the program the guard would
  // start and wait for, so a guard inside it would only start further copies of itself.
  void SetSizeGuardEnabled(bool enabled);
  // Starts "STATUS.log" afresh (keeping the previous one as "STATUS.log.x" when asked) and
  // switches logging on.
  void TrimStatusLog(bool keep_previous);
  const std::string& StatusPath() const;
  bool StatusLogging() const;

  // --- Registration and lookups.
  // Writes A running = Yes, last login date and time, and path = program directory + "\" +
  // executable name + ".EXE", then reads the running entry back. An attempt whose read-back is
  // not YES, or whose file steps fail, is reported and repeated after a pause; after
  // kRegisterAttempts attempts it throws SystemError("RegisterApplication", StatusPath, why).
  void RegisterApplication(const std::string& app);
  void UnregisterApplication(const std::string& app);
  void RegisterAdditionalInfo(const std::string& app, const std::string& name,
                              const std::string& value);
  std::string RetrieveAdditionalInfo(const std::string& app, const std::string& name);
  std::string RetrieveLocalId() override;
  // The "Pulse" entry as a whole number (halves to even); a missing, zero or non-numeric pulse
  // is repaired to "1000". A pulse beyond the 32-bit range gives the nearest 32-bit number.
  int32_t RetrievePulse();
  std::string RetrieveRunDate(const std::string& app);
  std::string RetrieveRunTime(const std::string& app);
  std::string RetrieveRunPath(const std::string& app);

  // --- Run state.
  bool IsInstalled(const std::string& app);
  bool IsRunning(const std::string& app);
  // Starts the registered path as one program with its arguments (never through a shell), with
  // the given Windows show-window code; does not wait. Throws SystemError when it cannot start.
  void RunApplication(const std::string& app, int32_t window_style);
  // Starts the application unless it runs, then waits (processing pending events) until it
  // registers as running. Returns at once when it is not installed, and gives up (reported)
  // after kEnsureRunningTimeoutSeconds.
  void EnsureApplicationRunning(const std::string& app, int32_t window_style);

 private:
  struct State;
  // Runs LocateStatusDatabank while StatusPath is still empty.
  void EnsureLocated();
  void RunSizeGuard();
  // Length of the STATUS databank file in bytes; 0 when there is none.
  int64_t StatusFileSize();

  std::unique_ptr<State> state_;
};

}  // namespace qen::status
