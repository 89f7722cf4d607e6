// The clock: seconds since midnight at single precision (the family's timer), the local date
// and time, and a sleep, so that waits can be driven by a clock that tests control.
#pragma once

#include <qen/export.h>
#include <qen/platform/file_system.h>

namespace qen::platform {

class QEN_CXX_API Clock {
 public:
  virtual ~Clock() = default;
  virtual float SecondsSinceMidnight() = 0;
  virtual DateTime Now() = 0;
  // Pauses the calling thread; a simulated clock moves its time on instead.
  virtual void Sleep(double seconds) = 0;
};

}  // namespace qen::platform
