// Runs the window's handlers so that a failure escaping one never ends the agent: the failure
// is reported as one line (time stamp, handler name, what failed) and the agent goes on. The
// Mouser handler ticks every millisecond, so the same failure of the same handler coming again
// is reported once a minute at most, with the number of repeats left out in between.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <qen/platform/clock.h>

namespace tovik::agent {

class HandlerGuard {
 public:
  using Reporter = std::function<void(const std::string& line)>;

  HandlerGuard(qen::platform::Clock& clock, Reporter reporter);

  // Runs the handler; true when it ended normally, false when a failure was caught.
  bool Run(const std::string& handler, const std::function<void()>& body);

  // Reports a sentence for a person (a wait that gave up, say) as one stamped line.
  void Note(const std::string& text);

 private:
  void Report(const std::string& handler, const std::string& failure);
  std::string Stamp();

  struct Repeats {
    std::string failure;
    double reported_at = 0;  // seconds since midnight
    int left_out = 0;
  };

  qen::platform::Clock& clock_;
  Reporter reporter_;
  std::map<std::string, Repeats> repeats_;  // by handler
};

// The reporter of the tovik program: one line on standard error.
void ReportToStandardError(const std::string& line);

}  // namespace tovik::agent
