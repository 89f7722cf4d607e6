// Text helpers: trimming, ASCII case folding, number reading and writing, time stamp pieces.
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace qen::text {

std::string_view TrimView(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

size_t FindIgnoreCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const char first = ToUpper(needle[0]);
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (ToUpper(haystack[i]) == first &&
        EqualsIgnoreCase(haystack.substr(i, needle.size()), needle)) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  return FindIgnoreCase(haystack, needle) != std::string_view::npos;
}

namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Walks a text skipping blanks, tabs and line feeds wherever they stand.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) { Skip(); }
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  void next() {
    ++i_;
    Skip();
  }
  size_t position() const { return i_; }
  void Reset(size_t position) { i_ = position; }

 private:
  void Skip() {
    while (i_ < s_.size() && IsSkipped(s_[i_])) ++i_;
  }
  std::string_view s_;
  size_t i_ = 0;
};

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToUpper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

double ReadRadix(Cursor& cur, int radix) {
  double value = 0;
  while (!cur.done() && DigitValue(cur.peek()) < radix) {
    value = value * radix + DigitValue(cur.peek());
    cur.next();
  }
  return value;
}

}  // namespace

double ReadNumber(std::string_view s) {
  Cursor cur(s);
  if (cur.peek() == '&') {
    cur.next();
    const char kind = ToUpper(cur.peek());
    if (kind == 'H' || kind == 'O') {
      cur.next();
      return ReadRadix(cur, kind == 'H' ? 16 : 8);
    }
    return 0;
  }
  // Gather the literal without the skipped characters, then convert it in one step (locale-free).
  std::string literal;
  bool negative = false;
  if (cur.peek() == '+' || cur.peek() == '-') {
    negative = cur.peek() == '-';
    cur.next();
  }
  bool any_digit = false;
  bool point = false;
  bool significant = false;  // a non-zero digit was read
  // Where the first non-zero digit stands: its index among the integer digits (from 0), or,
  // after the point, its power of ten (-1 for the first fraction digit).
  int first_significant = 0;
  int integer_digits = 0;
  int fraction_digits = 0;
  for (; !cur.done(); cur.next()) {
    const char c = cur.peek();
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (c != '0' && !significant) {
        significant = true;
        first_significant = point ? -fraction_digits - 1 : integer_digits;
      }
      (point ? fraction_digits : integer_digits)++;
      literal += c;
    } else if (c == '.' && !point) {
      point = true;
      literal += c;
    } else {
      break;
    }
  }
  if (!any_digit) return 0;
  long long exponent = 0;
  const char e = ToUpper(cur.peek());
  if (e == 'E' || e == 'D') {
    // The exponent counts only when digits follow the letter and its sign.
    const size_t mark = cur.position();
    cur.next();
    bool exp_negative = false;
    if (cur.peek() == '+' || cur.peek() == '-') {
      exp_negative = cur.peek() == '-';
      cur.next();
    }
    if (cur.peek() >= '0' && cur.peek() <= '9') {
      for (; cur.peek() >= '0' && cur.peek() <= '9'; cur.next()) {
        if (exponent < 100000) exponent = exponent * 10 + (cur.peek() - '0');
      }
      if (exp_negative) exponent = -exponent;
    } else {
      cur.Reset(mark);
    }
  }
  if (!significant) return negative ? -0.0 : 0.0;
  literal += 'e';
  literal += std::to_string(exponent);
  double value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // The power of ten of the first non-zero digit decides between overflow and underflow.
    const long long power =
        first_significant >= 0 ? integer_digits - 1 - first_significant : first_significant;
    const long long magnitude = power + exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double floor = std::floor(value);
  const double diff = value - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

int32_t ToInt32(double value) {
  const double r = RoundHalfEven(value);
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())) {
    throw std::out_of_range("number outside the 32-bit range");
  }
  return static_cast<int32_t>(r);
}

namespace {

// Significant digits (no leading or trailing zeros) and the decimal exponent of the first
// digit, from a text in scientific form such as "4.830945e+04".
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal ParseScientific(std::string_view sci) {
  Decimal d;
  const size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c >= '0' && c <= '9') d.digits += c;
  }
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  d.exponent = exp;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Writes digits d1 d2 ... with the first digit at 10^exponent, without an exponent.
std::string Fixed(const Decimal& d) {
  std::string out;
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out = "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent + 1 >= n) {
    out = d.digits;
    out.append(static_cast<size_t>(d.exponent + 1 - n), '0');
  } else {
    out = d.digits.substr(0, static_cast<size_t>(d.exponent + 1));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.exponent + 1));
  }
  return out;
}

std::string Exponential(const Decimal& d) {
  std::string out = d.digits.substr(0, 1);
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
  return out + exp;
}

// Shortest decimal digits that read back to the value (as a float when single), limited to
// max_digits significant digits. The value must be finite and above zero.
Decimal ToDecimal(double magnitude, bool single, int max_digits) {
  char buf[64];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(magnitude),
                                  std::chars_format::scientific)
                  : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Decimal d = ParseScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  if (static_cast<int>(d.digits.size()) > max_digits) {
    r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific,
                      max_digits - 1);
    d = ParseScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  }
  return d;
}

std::string Format(double value, bool single, bool blank) {
  if (std::isnan(value)) return "NaN";
  const std::string sign = value < 0 ? "-" : (blank ? " " : "");
  if (std::isinf(value)) return sign + "Inf";
  if (value == 0) return sign + "0";
  const Decimal d = ToDecimal(std::fabs(value), single, single ? 7 : 15);
  // Everyday magnitudes (1e-5 up to below 1e15) are written out in digits.
  const bool fixed = d.exponent >= -5 && d.exponent <= 14;
  return sign + (fixed ? Fixed(d) : Exponential(d));
}

}  // namespace

std::string FormatSingle(float value, bool leading_blank_if_positive) {
  return Format(value, true, leading_blank_if_positive);
}

std::string FormatNumber(double value, bool leading_blank_if_positive) {
  return Format(value, false, leading_blank_if_positive);
}

namespace {}  // namespace

std::string TimeStampFraction(float seconds_since_midnight) {
  const float fraction = std::fabs(seconds_since_midnight - std::trunc(seconds_since_midnight));
  if (fraction == 0.0f || !std::isfinite(fraction)) return "";
  const Decimal d = ToDecimal(fraction, true, 7);
  // Seven digits can round a fraction just below one up to 1: keep it below the next second.
  if (d.exponent >= 0) return ".9999999";
  std::string text = Fixed(d);  // "0.xxx", never an exponent
  return text.substr(1);
}

}  // namespace qen::text
