// A clock that moves only when told or slept on.
#include <cmath>

#include "testing/test_platform.h"

namespace tovik::testing {

namespace {

constexpr double kDay = 86400.0;

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February alone depends on the year: 2000 and 2004 give 29, 1900 and 2003 give 28.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Starts at 13:05:09.4375 on 31 December 2004, second 47109.4375 of the day. The fraction is 7/16,
// so the float reading is exact.
FakeClock::FakeClock() : year_(2004), month_(12), day_(31), seconds_(13 * 3600 + 5 * 60 + 9.4375) {}

float FakeClock::SecondsSinceMidnight() { return static_cast<float>(seconds_); }

qen::platform::DateTime FakeClock::Now() {
  const int whole = static_cast<int>(std::floor(seconds_));
  return {year_, month_, day_, whole / 3600, whole / 60 % 60, whole % 60};
}

void FakeClock::Set(int year, int month, int day, double seconds_since_midnight) {
  year_ = year;
  month_ = month;
  day_ = day;
  // Starting from 0 lets Advance carry values outside one day into the date: 86401 gives second 1
  // of the next day.
  seconds_ = 0;
  Advance(seconds_since_midnight);
}

void FakeClock::SetSeconds(double seconds_since_midnight) {
  seconds_ = 0;
  Advance(seconds_since_midnight);
}

void FakeClock::Advance(double seconds) {
  seconds_ += seconds;
  while (seconds_ >= kDay) {
    seconds_ -= kDay;
    if (++day_ > DaysInMonth(year_, month_)) {
      day_ = 1;
      if (++month_ > 12) {
        month_ = 1;
        ++year_;
      }
    }
  }
  while (seconds_ < 0) {
    seconds_ += kDay;
    if (--day_ < 1) {
      if (--month_ < 1) {
        month_ = 12;
        --year_;
      }
      // Looked up after the month has stepped back, so a second before 1 March 2004 falls on 29
      // February.
      day_ = DaysInMonth(year_, month_);
    }
  }
}

}  // namespace tovik::testing
