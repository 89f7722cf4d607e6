// Measures how long a wait has lasted on the family's seconds-since-midnight counter, across
// midnight, so that waits can give up after a time-out whatever the hour.
#pragma once

#include <qen/platform/clock.h>

namespace qen::status {

class WaitTimer {
 public:
  explicit WaitTimer(platform::Clock& clock) : clock_(clock), last_(clock.SecondsSinceMidnight()) {}

  // Seconds since construction. The counter runs back to 0 at midnight; a reading below the last
  // one is taken as that roll-over.
  double Elapsed() {
    const float now = clock_.SecondsSinceMidnight();
    double step = static_cast<double>(now) - static_cast<double>(last_);
    if (step < 0) step += kSecondsPerDay;
    elapsed_ += step;
    last_ = now;
    return elapsed_;
  }

 private:
  static constexpr double kSecondsPerDay = 86400;
  platform::Clock& clock_;
  float last_;
  double elapsed_ = 0;
};

}  // namespace qen::status
