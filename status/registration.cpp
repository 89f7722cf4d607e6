// Applications registering themselves in the STATUS databank, their additional values, and the
// family-wide local ID and pulse.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <qen/error.h>
#include <qen/status_registry.h>
#include "common/text.h"
#include "platform/date_text.h"
#include "status/internal/status_state.h"

namespace qen::status {

namespace {

constexpr const char* kPulseKey = "Pulse";
constexpr const char* kDefaultPulse = "1000";

// The pulse is read from a file any program may write: a number beyond 32 bits gives the nearest
// 32-bit number instead of failing.
int32_t ClampToInt32(double value) {
  const double rounded = text::RoundHalfEven(value);
  // Compared as double because casting a double outside the int32_t range is undefined; 3000000000
  // ends here as 2147483647. NaN would fail both comparisons and reach the cast, so the caller
  // must replace it first, as RetrievePulse does.
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace

void StatusRegistry::RegisterApplication(const std::string& app) {
  State& s = *state_;
  const std::string running_key = app + " running";
  // Only the return after a good read-back, or an exception, leaves this loop. Each round writes
  // all four entries again, so an attempt that failed halfway needs no undoing.
  for (int attempt = 1;; ++attempt) {
    EnsureLocated();
    std::string shown;  // what the log shows between the brackets of a failed attempt
    std::string reason;
    try {
      // Read once per attempt so that date and time belong to the same moment; two readings around
      // midnight could pair one day's date with the next day's time.
      const platform::DateTime now = s.platform.clock.Now();
      const std::string path =
          s.platform.env.ProgramDirectory() + "\\" + s.platform.env.ExecutableName() + ".EXE";
      s.Set(running_key, "Yes");
      s.Set(app + " last login date", text::FormatDate(now));
      s.Set(app + " last login time", text::FormatTime(now));
      s.Set(app + " path", path);
      s.Log("Registered application [" + app + "] at [" + path + "]");
      const std::string value = s.Query(running_key);
      if (text::ToUpper(text::Trim(value)) == "YES") return;
      shown = value;
      reason = "its running entry read back as [" + value + "]";
    } catch (const SystemError& e) {
      // Another program may hold the databank for a moment; a later attempt can succeed.
      shown = e.what();
      reason = e.what();
    }
    // Tested before the pause, so the last failure throws at once: 20 attempts have 19 pauses of
    // 0.5 seconds, 9.5 seconds of requested sleep. That last reason travels in the exception and
    // does not go to the reporter.
    if (attempt >= kRegisterAttempts) {
      throw SystemError("RegisterApplication", s.status_path,
                        "registration of [" + app + "] did not take in " +
                            std::to_string(kRegisterAttempts) +
                            " attempts; the last failed: " + reason);
    }
    s.Log("Registration was unsuccesfull [" + shown + "]. Retrying...");
    s.Report("Registration of [" + app + "] in the STATUS databank [" + s.status_path +
             "] was unsuccessful (attempt " + std::to_string(attempt) + " of " +
             std::to_string(kRegisterAttempts) + "): " + reason + ". Retrying...");
    s.platform.clock.Sleep(kRegisterRetryPauseSeconds);
  }
}

void StatusRegistry::UnregisterApplication(const std::string& app) {
  EnsureLocated();
  // Only the running entry changes. The path and login entries stay, so an installed application
  // still counts as installed and its last run date can still be read.
  state_->Set(app + " running", "No");
  state_->Log("Unregistered application [" + app + "]");
}

void StatusRegistry::RegisterAdditionalInfo(const std::string& app, const std::string& name,
                                            const std::string& value) {
  EnsureLocated();
  // The name shares the key space of the registration: for "Sample" the name "path" addresses
  // "Sample path", the entry that RegisterApplication writes. A blank value removes the entry.
  state_->Set(app + " " + name, value);
  state_->Log("Registered additional information (" + name + ") for [" + app + "]: [" + value +
              "]");
}

std::string StatusRegistry::RetrieveAdditionalInfo(const std::string& app,
                                                   const std::string& name) {
  EnsureLocated();
  const std::string value = state_->Query(app + " " + name);
  state_->Log("Retrieved additional information (" + name + ") for [" + app + "]: [" + value + "]");
  return value;
}

std::string StatusRegistry::RetrieveLocalId() {
  EnsureLocated();
  const std::string value = state_->Query("Local ID");
  state_->Log("Retrieved local ID as [" + value + "]");
  return value;
}

int32_t StatusRegistry::RetrievePulse() {
  EnsureLocated();
  State& s = *state_;
  double pulse = text::ReadNumber(s.Query(kPulseKey));
  // NaN equals nothing, not even 0, so it needs its own test. The default is written back for
  // later readers, and the 1000 below must match kDefaultPulse because the entry is not read
  // again.
  if (pulse == 0 || std::isnan(pulse)) {
    s.Set(kPulseKey, kDefaultPulse);
    pulse = 1000;
  }
  // Logs the number before it is rounded and clamped, so the log can differ from the result.
  s.Log("Retrieved QEN Pulse as [" + text::FormatNumber(pulse, true) + "]");
  return ClampToInt32(pulse);
}

std::string StatusRegistry::RetrieveRunDate(const std::string& app) {
  EnsureLocated();
  const std::string value = state_->Query(app + " last login date");
  state_->Log("Application [" + app + "]'s run date determined to be [" + value + "]");
  return value;
}

std::string StatusRegistry::RetrieveRunTime(const std::string& app) {
  EnsureLocated();
  const std::string value = state_->Query(app + " last login time");
  state_->Log("Application [" + app + "]'s run time determined to be [" + value + "]");
  return value;
}

std::string StatusRegistry::RetrieveRunPath(const std::string& app) {
  EnsureLocated();
  // The same entry that IsInstalled tests for being non-blank and that RunApplication starts.
  const std::string value = state_->Query(app + " path");
  state_->Log("Application [" + app + "]'s run path determined to be [" + value + "]");
  return value;
}

}  // namespace qen::status
