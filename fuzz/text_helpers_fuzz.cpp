// The text helpers every subsystem leans on: number reading and writing (a single-precision
// number written reads back to within its seven digits), rounding, the whole-number conversion,
// trimming, search ignoring case against a plain search, time stamp fractions, the split of a
// command line.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <qen/error.h>
#include <qen/platform/processes.h>
#include "common/text.h"
#include "fuzz/fuzz_platform.h"

namespace {

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

size_t PlainFind(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return 0;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Fold(haystack[i + k]) == Fold(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace qen::text;
  tovik::fuzz::Input input(bytes, size);
  const std::string needle = input.Text(8);
  const std::string s = input.Rest();

  const double number = ReadNumber(s);
  RoundHalfEven(number);
  try {
    ToInt32(number);
  } catch (const std::out_of_range&) {
  }
  FormatNumber(number, true);
  if (s.size() >= 4) {
    float f;
    std::memcpy(&f, s.data(), sizeof f);
    if (std::isfinite(f)) {
      // Written with at most seven significant digits, as the family writes numbers: it reads
      // back to the same single-precision number, or to within the rounding of the seventh digit.
      const std::string written = FormatSingle(f);
      const double back = ReadNumber(written);
      if (static_cast<float>(back) != f &&
          std::fabs(back - f) > std::fabs(static_cast<double>(f)) * 5.000001e-7) {
        __builtin_trap();
      }
    }
    TimeStampFraction(std::fabs(f) < 86400 ? std::fabs(f) : 0.5f);
  }
  const std::string trimmed = Trim(s);
  if (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.back() == ' ')) __builtin_trap();
  if (FindIgnoreCase(s, needle) != PlainFind(s, needle)) __builtin_trap();
  if (EqualsIgnoreCase(s, needle) != (s.size() == needle.size() && PlainFind(s, needle) == 0)) {
    __builtin_trap();
  }
  qen::platform::SplitCommandLine(s);
  return 0;
}
