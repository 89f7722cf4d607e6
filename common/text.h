// Text helpers every subsystem shares. Text is bytes, one byte a character; letter case is folded
// for ASCII letters only; a blank is the space character (tabs and line breaks are no blanks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qen::text {

inline constexpr std::string_view kCrLf = "\r\n";

// Removes leading and trailing space characters only.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

char ToUpper(char c);
std::string ToUpper(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);
// Position of needle in haystack ignoring case, or npos. An empty needle is found at 0.
size_t FindIgnoreCase(std::string_view haystack, std::string_view needle);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);

// The number at the start of a text, as a decimal literal is read: blanks, tabs and line feeds
// skipped wherever they stand; optional sign; digits with at most one point; exponent E or D;
// &H / &O prefixes for hexadecimal and octal. Stops at the first character that cannot continue
// the number; 0 when there is none.
double ReadNumber(std::string_view s);
// Nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);
// RoundHalfEven into 32 bits; throws std::out_of_range outside the signed 32-bit range.
int32_t ToInt32(double value);

// A number written in decimal with "." as the point, as the family writes numbers: shortest
// text that reads back to the same single-precision value (at most 7 significant digits),
// no exponent for everyday values, a leading blank before a non-negative number when asked.
std::string FormatSingle(float value, bool leading_blank_if_positive = false);
std::string FormatNumber(double value, bool leading_blank_if_positive = false);

// The time stamp fraction of a seconds-since-midnight reading: ".4609375", empty on a whole
// second; at most seven significant digits, trailing zeros dropped, no leading zero.
std::string TimeStampFraction(float seconds_since_midnight);

}  // namespace qen::text
