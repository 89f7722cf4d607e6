#include <gtest/gtest.h>

#include "platform/date_text.h"

namespace qen::text {
namespace {

TEST(DateTimeTest, FixedLayouts) {
  const platform::DateTime t{2004, 12, 31, 13, 5, 9};
  EXPECT_EQ(FormatDate(t), "12-31-2004");
  EXPECT_EQ(FormatTime(t), "13:05:09");
  EXPECT_EQ(FormatDate({987, 1, 2, 0, 0, 0}), "01-02-0987");
  EXPECT_EQ(FormatTime({2005, 1, 1, 0, 0, 0}), "00:00:00");
  // Numbers wider than their field, or below zero, come out whole, as printf gives them.
  EXPECT_EQ(FormatDate({12345, 1, 2, 0, 0, 0}), "01-02-12345");
  EXPECT_EQ(FormatDate({2004, 100, -1, 0, 0, 0}), "100--1-2004");
  EXPECT_EQ(FormatTime({2004, 1, 1, 24, 100, 9}), "24:100:09");
}

}  // namespace
}  // namespace qen::text
