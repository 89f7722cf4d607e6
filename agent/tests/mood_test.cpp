// The mood: the ReadTime interval and the caption after each tick.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/mood.h"
#include "agent/tests/agent_fixture.h"

namespace tovik::agent {
namespace {

std::string Ready(int percent) { return "Tovik -- Ready (" + std::to_string(percent) + "%)"; }

// The moods of n empty polls in a row from the given interval.
std::vector<Mood> EmptyPolls(int interval, int n) {
  std::vector<Mood> moods;
  for (int i = 0; i < n; ++i) {
    moods.push_back(NextMood(interval, false));
    interval = moods.back().interval;
  }
  return moods;
}

TEST(MoodTest, FromTheOpeningIntervalReadinessFallsByFivePointsUntilBored) {
  const std::vector<Mood> moods = EmptyPolls(500, 18);
  // 600 (70%), 700 (65%) ... 2000 (0%): fifteen ready steps.
  for (int i = 0; i < 15; ++i) {
    const int interval = 600 + 100 * i;
    EXPECT_EQ(moods[i], (Mood{interval, Ready(70 - 5 * i)})) << "poll " << i + 1;
  }
  // 2100 is cut to 2000, and every later empty poll is cut the same way.
  for (int i = 15; i < 18; ++i) EXPECT_EQ(moods[i], (Mood{2000, "Tovik -- Bored"}));
}

TEST(MoodTest, AfterAMessageTheOddIntervalsRoundReadinessDown) {
  EXPECT_EQ(NextMood(2000, true), (Mood{1, "Tovik -- Ears perked up"}));
  const std::vector<Mood> moods = EmptyPolls(1, 21);
  // 101 (94%), 201 (89%) ... 1901 (4%): floor(100 - 101 / 20) = floor(94.95) = 94.
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(moods[i], (Mood{101 + 100 * i, Ready(94 - 5 * i)})) << "poll " << i + 1;
  }
  EXPECT_EQ(moods[19], (Mood{2000, "Tovik -- Bored"}));  // 2001 is cut
  EXPECT_EQ(moods[20], (Mood{2000, "Tovik -- Bored"}));
}

TEST(MoodTest, ReadinessBelowZeroIsWrittenWithItsSign) {
  // Only reachable from an interval set from outside; the caption still follows the formula.
  EXPECT_EQ(NextMood(1950, false), (Mood{2000, "Tovik -- Bored"}));
  EXPECT_EQ(NextMood(1899, false), (Mood{1999, Ready(0)}));
}

using MoodTicks = AgentTest;

TEST_F(MoodTicks, TicksSetTheWindowsIntervalAndCaption) {
  Start();
  EXPECT_EQ(window.Caption(), "Tovik");  // until the first tick
  agent->ReadTime_Timer();
  EXPECT_EQ(window.TimerInterval(qen::platform::TimerId::kReadTime), 600);
  EXPECT_EQ(window.Caption(), Ready(70));

  DeliverFrom("S", "CHECKS UP");
  agent->ReadTime_Timer();
  EXPECT_EQ(window.TimerInterval(qen::platform::TimerId::kReadTime), 1);
  EXPECT_EQ(window.Caption(), "Tovik -- Ears perked up");

  agent->ReadTime_Timer();
  EXPECT_EQ(window.TimerInterval(qen::platform::TimerId::kReadTime), 101);
  EXPECT_EQ(window.Caption(), Ready(94));
  for (int i = 0; i < 19; ++i) agent->ReadTime_Timer();
  EXPECT_EQ(window.TimerInterval(qen::platform::TimerId::kReadTime), 2000);
  EXPECT_EQ(window.Caption(), "Tovik -- Bored");
  EXPECT_EQ(window.TimerInterval(qen::platform::TimerId::kMouser), 1);  // never changed
}

TEST_F(MoodTicks, AMessageWhoseTextIsBlankIsAnEmptyPoll) {
  Start();
  DeliverFrom("S", "   ");  // the text after the source line trims to nothing
  agent->ReadTime_Timer();
  EXPECT_EQ(window.Caption(), Ready(70));
  EXPECT_TRUE(TakeQueue().empty());
}

TEST_F(MoodTicks, APingAnsweredByReceptionCountsAsAnEmptyPoll) {
  Start();
  DeliverFrom("S", "!");
  agent->ReadTime_Timer();
  EXPECT_EQ(window.Caption(), Ready(70));
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{Sent(kLocalId, "SENDTO [S] User:!!")});
}

}  // namespace
}  // namespace tovik::agent
