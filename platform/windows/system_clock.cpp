// The real clock: the local time of day as the system keeps it.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "platform/windows/windows_side.h"

namespace qen::platform {

float SystemClock::SecondsSinceMidnight() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  const double seconds =
      local.wHour * 3600.0 + local.wMinute * 60.0 + local.wSecond + local.wMilliseconds / 1000.0;
  // Just before midnight the float may round up to a full day: that reading belongs to the day.
  const float value = static_cast<float>(seconds);
  return value >= 86400.0f ? 86399.99f : value;
}

DateTime SystemClock::Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return {local.wYear, local.wMonth,  local.wDay,
          local.wHour, local.wMinute, std::min<int>(local.wSecond, 59)};
}

void SystemClock::Sleep(double seconds) {
  if (!(seconds > 0)) return;
  ::Sleep(static_cast<DWORD>(std::ceil(seconds * 1000)));
}

}  // namespace qen::platform
