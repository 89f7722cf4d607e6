// Text helpers: number reading and writing, rounding, trimming and case.
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/text.h"

namespace qen::text {
namespace {

// ReadNumber collects the longest leading literal and ignores the rest, so bad input gives a
// value, never an error. "1.2.3" stops at the second point and yields 1.2, "--1" has no digit
// after its sign and yields 0, and "&o789" stops at 8, which is no octal digit, and yields 7.
TEST(ReadNumberTest, ReadsTheNumberAtTheStart) {
  struct Case {
    std::string text;
    double value;
  };
  // In "1e" and "1e+" no digit follows the exponent letter, so the cursor goes back to the letter
  // and the number read before it stands.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"2.5", 2.5},
      {"-3", -3},
      {"+7", 7},
      {"  42  ", 42},
      {"1 2", 12},  // blanks are skipped inside the number too
      {"\t1\n2 . 5", 12.5},
      {"1\r2", 1},  // a CR is no blank
      {"1e3x", 1000},
      {"1E+2", 100},
      {"25e-1", 2.5},
      {"1.5D2", 150},
      {"2d-1", 0.2},
      {"1e", 1},
      {"1e+", 1},
      {"3.", 3},
      {".5", 0.5},
      {"-.25", -0.25},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"- 4", -4},
      {"&HFF", 255},
      {"&hff", 255},
      {"&H1 0", 16},
      {"&O17", 15},
      {"&o789", 7},
      {"&H", 0},
      {"&X1", 0},
      {"--1", 0},
      {"48309.45", 48309.45},
      {" 1000", 1000},
      {"0001", 1},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"1e-400", 0},
  };
  // Exact equality holds because the parser and the compiler round the same decimal to the same
  // double. The brackets make leading and trailing blanks visible in a failure message.
  for (const Case& k : cases) EXPECT_EQ(ReadNumber(k.text), k.value) << "[" << k.text << "]";
}

// The conversion reports only that a result is out of range, so ReadNumber picks infinity or zero
// from the power of ten of the first non-zero digit plus the exponent. For "00001" and 309 zeros
// that is 314 - 1 - 4 = 309, hence infinity; for 309 fraction zeros, a 1 and e700 it is -310 + 700
// = 390, infinity too.
TEST(ReadNumberTest, LongDigitRunsOverflowOrUnderflowByWhereTheirDigitsStand) {
  const double inf = std::numeric_limits<double>::infinity();
  // A 1 before these zeros is 1e309, just above the largest double (about 1.8e308).
  const std::string zeros(309, '0');
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"1" + zeros, inf},  // 1e309 written out
      {"-1" + zeros, -inf},
      {"00001" + zeros, inf},
      {"1" + zeros + ".5", inf},
      {"1" + zeros + "e-400", 1e-91},
      {"1" + zeros + "e-9", 1e300},
      {"0." + zeros + zeros + "1", 0},
      {"0." + zeros + "1e700", inf},
      {std::string(400, '0'), 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ReadNumber(k.text), k.value)
        << "[" << k.text.substr(0, 12) << "... (" << k.text.size() << " characters)]";
  }
  // Where a whole number is needed, such a number fails as every overflowing number does.
  EXPECT_THROW(ToInt32(ReadNumber("1" + zeros)), std::out_of_range);
}

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double in, out;
  };
  // Negative halves work from the floor as well: -2.5 has floor -3, which is odd, so the result is
  // -3 + 1 = -2.
  const Case cases[] = {{0.5, 0},           {1.5, 2},   {2.5, 2},    {3.5, 4},    {-0.5, 0},
                        {-1.5, -2},         {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.6, -3},
                        {4095 * 0.5, 2048}, {7, 7},     {1e17, 1e17}};
  for (const Case& k : cases) EXPECT_EQ(RoundHalfEven(k.in), k.out) << k.in;
}

TEST(ToInt32Test, RoundsAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(ToInt32(2.5), 2);
  EXPECT_EQ(ToInt32(-3.5), -4);
  EXPECT_EQ(ToInt32(2147483647.0), 2147483647);
  EXPECT_EQ(ToInt32(-2147483648.0), std::numeric_limits<int32_t>::min());
  // The range is checked after rounding, so a fraction above the largest value still passes when
  // it rounds down.
  EXPECT_EQ(ToInt32(2147483647.4), 2147483647);
  EXPECT_THROW(ToInt32(2147483647.5), std::out_of_range);  // rounds to 2^31
  EXPECT_THROW(ToInt32(-2147483649.0), std::out_of_range);
  // NaN fails both range comparisons, and the negated test turns that into the exception.
  EXPECT_THROW(ToInt32(std::nan("")), std::out_of_range);
}

TEST(FormatSingleTest, WritesTheShortestTextThatReadsBack) {
  struct Case {
    float value;
    bool blank;
    std::string text;
  };
  // Fixed notation covers decimal exponents -5 to 14, which is why 1e14 is written out and 1e15 is
  // not. Digits beyond seven are rounded away and refilled with zeros, as in 123456800.
  const Case cases[] = {
      {48309.45f, false, "48309.45"},
      {48309.45f, true, " 48309.45"},
      {2.5f, false, "2.5"},
      {1000, false, "1000"},
      {1000, true, " 1000"},
      {-3, true, "-3"},
      {0, false, "0"},
      {0, true, " 0"},
      {0.5f, false, "0.5"},
      {0.1f, false, "0.1"},
      {1.0f / 3, false, "0.3333333"},
      {47109.4375f, false, "47109.44"},  // seven digits, even where a float holds more
      {3.14159265f, false, "3.141593"},
      {16777216, false, "16777220"},  // eight digits would be needed: seven is the limit
      {123456789.0f, false, "123456800"},
      {86399.99f, false, "86399.99"},
      {1e-5f, false, "0.00001"},
      {1e14f, false, "100000000000000"},
      {1e15f, false, "1E+15"},
      {1.5e-6f, false, "1.5E-06"},
      {-2.5e20f, false, "-2.5E+20"},
  };
  for (const Case& k : cases) EXPECT_EQ(FormatSingle(k.value, k.blank), k.text) << k.text;
}

// This holds only for floats that seven digits can identify; 16777216 is written as 16777220 and
// would read back as another value.
TEST(FormatSingleTest, ValuesOfSevenDigitsReadBackToTheSameValue) {
  for (float v : {48309.45f, 0.1f, 86399.9921875f, 12345.67f, 1e-5f, 0.0078125f}) {
    EXPECT_EQ(static_cast<float>(ReadNumber(FormatSingle(v))), v) << FormatSingle(v);
  }
}

TEST(FormatNumberTest, WritesDoubles) {
  EXPECT_EQ(FormatNumber(2.5), "2.5");
  EXPECT_EQ(FormatNumber(1000, true), " 1000");
  EXPECT_EQ(FormatNumber(-17), "-17");
  EXPECT_EQ(FormatNumber(0.1), "0.1");
  // Ten digits survive because doubles keep up to fifteen; through the single-precision path this
  // would end in 2147484000.
  EXPECT_EQ(FormatNumber(2147483647), "2147483647");
}

TEST(TimeStampFractionTest, WritesTheFractionWithoutLeadingZero) {
  struct Case {
    float seconds;
    std::string text;
  };
  // The whole seconds are subtracted before formatting, so all seven digits go to the fraction:
  // 50000.4609375 keeps .4609375.
  const Case cases[] = {
      {47109.4375f, ".4375"},
      {47109.0f, ""},
      {0.4609375f, ".4609375"},
      {50000.4609375f, ".4609375"},
      {0.5f, ".5"},
      {86399.0078125f, ".0078125"},
      {1.0078125f, ".0078125"},
      {0.1f, ".1"},
      {3.0000002f, ".0000002384186"},  // smaller than 1e-5: still no exponent
      {0.99999994f, ".9999999"},
  };
  for (const Case& k : cases) EXPECT_EQ(TimeStampFraction(k.seconds), k.text) << k.text;
}

TEST(TrimTest, OnlySpacesGo) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta \t"), "\ta \t");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  // The CR LF stays because the scan from each end stops at the first character that is not a
  // space.
  EXPECT_EQ(TrimView(" x\r\n "), "x\r\n");
}

TEST(CaseTest, FoldsAsciiLettersOnly) {
  EXPECT_EQ(ToUpper("Tovik interface 1 \xe4"), "TOVIK INTERFACE 1 \xe4");
  EXPECT_TRUE(EqualsIgnoreCase("Local ID", "LOCAL id"));
  // These two bytes are the small and capital a-umlaut in Windows-1252, yet they differ here since
  // only a to z are folded.
  EXPECT_FALSE(EqualsIgnoreCase("\xe4", "\xc4"));
  EXPECT_FALSE(EqualsIgnoreCase("ab", "abc"));
  EXPECT_TRUE(StartsWithIgnoreCase("MOUSEOVER,x", "mouseover"));
  EXPECT_FALSE(StartsWithIgnoreCase("MOUSE", "mouseover"));
  EXPECT_EQ(FindIgnoreCase("QENC Function Server nlu", "NLU"), 21u);
  // An empty needle matches at the start, whatever the haystack.
  EXPECT_EQ(FindIgnoreCase("abc", ""), 0u);
  EXPECT_EQ(FindIgnoreCase("abc", "abcd"), std::string_view::npos);
  EXPECT_TRUE(ContainsIgnoreCase("Tovik.interface.POF", "INTERFACE"));
  EXPECT_FALSE(ContainsIgnoreCase("Tovik", "x"));
}

}  // namespace
}  // namespace qen::text
