// The real clock: local time of day from the system's real-time clock.
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

timespec RealTime(tm* local) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  localtime_r(&now.tv_sec, local);
  return now;
}

}  // namespace

float SystemClock::SecondsSinceMidnight() {
  tm local{};
  const timespec now = RealTime(&local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(now.tv_nsec) / 1e9;
  // Just before midnight the float may round up to a full day: that reading belongs to the day.
  const float value = static_cast<float>(seconds);
  return value >= 86400.0f ? 86399.99f : value;
}

DateTime SystemClock::Now() {
  tm local{};
  RealTime(&local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59)};
}

void SystemClock::Sleep(double seconds) {
  if (!(seconds > 0)) return;
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace qen::platform
