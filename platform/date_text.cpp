// Dates and times as the family writes them in its logs and entries.
#include "platform/date_text.h"

#include <cstdio>

namespace qen::text {

namespace {

// Three numbers, each in `digits` digits, with the separator between them: what "%02d" (or
// "%04d") gives for numbers that fit, without the cost of snprintf on every queue entry's
// header. False for a number that does not fit (snprintf formats those).
bool ThreeFields(char* out, const int (&values)[3], const int (&digits)[3], char separator) {
  for (int i = 0; i < 3; ++i) {
    int value = values[i];
    int limit = 1;
    for (int d = 0; d < digits[i]; ++d) limit *= 10;
    if (value < 0 || value >= limit) return false;
    for (int d = digits[i] - 1; d >= 0; --d) {
      out[d] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out += digits[i];
    if (i < 2) *out++ = separator;
  }
  return true;
}

}  // namespace

std::string FormatDate(const platform::DateTime& t) {
  char buf[32];
  if (ThreeFields(buf, {t.month, t.day, t.year}, {2, 2, 4}, '-')) return std::string(buf, 10);
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
  return buf;
}

std::string FormatTime(const platform::DateTime& t) {
  char buf[32];
  if (ThreeFields(buf, {t.hour, t.minute, t.second}, {2, 2, 2}, ':')) return std::string(buf, 8);
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

}  // namespace qen::text
