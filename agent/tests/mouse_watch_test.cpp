// Mouse-over reports and the watch that tells once where the mouse came to rest.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/agent_fixture.h"
#include "common/text.h"

namespace tovik::agent {
namespace {

using Queue = std::vector<std::string>;

class MouseWatchTest : public AgentTest {
 protected:
  void SetUp() override { Start(); }

  void Report(const std::string& message, const std::string& source = "S") {
    DeliverFrom(source, message);
    agent->ReadTime_Timer();
  }
  // Moves the clock on and lets the watch tick; what it sent.
  Queue WatchAfter(double seconds) {
    tp.clock.Advance(seconds);
    agent->Mouser_Timer();
    return TakeQueue();
  }
  std::string Setting(const std::string& key) { return runtime->data().Query(kSettings, key); }

  static std::string Stopped(const std::string& target, const std::string& object) {
    return Sent(kLocalId, "SENDTO [" + target + "] User: The mouse stopped on " + object);
  }
};

TEST_F(MouseWatchTest, AReportIsRecordedWithTheTimeOfDayAndTheObject) {
  tp.clock.SetSeconds(47109.25);
  Report("MouseOver, Command(1)");
  EXPECT_TRUE(TakeQueue().empty());
  // The object keeps its leading space in the file; reading it back trims it.
  const std::string file = tp.prefix.Read(kSettings);
  EXPECT_NE(file.find("Last MouseOver type= Command(1)\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Last MouseOver timer value= 47109.25\r\n"), std::string::npos) << file;
  EXPECT_EQ(Setting("Last MouseOver type"), "Command(1)");

  Report("mouseover");  // without a comma the whole message is the object
  EXPECT_EQ(Setting("Last MouseOver type"), "mouseover");
}

TEST_F(MouseWatchTest, ASingleReportIsToldOnceToTheLastSender) {
  Report("MOUSEOVER, Command(1)", "S1");
  EXPECT_TRUE(WatchAfter(0).empty());
  EXPECT_TRUE(WatchAfter(0.5).empty());
  EXPECT_TRUE(WatchAfter(0.45).empty());  // 0.95 s: not above one second yet
  EXPECT_EQ(WatchAfter(0.1), Queue{Stopped("S1", "Command(1)")});
  EXPECT_EQ(Setting("Last MouseOver timer value"), "");
  EXPECT_EQ(Setting("Last MouseOver type"), "Command(1)");  // stays
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(WatchAfter(1).empty());
}

TEST_F(MouseWatchTest, ReportsEveryHalfSecondAreToldOnlyAfterTheLastOne) {
  for (int i = 0; i < 6; ++i) {
    Report("MOUSEOVER, Button" + std::to_string(i));
    EXPECT_TRUE(WatchAfter(0.5).empty()) << i;
  }
  EXPECT_TRUE(WatchAfter(0.4).empty());
  EXPECT_EQ(WatchAfter(0.2), Queue{Stopped("S", "Button5")});
  EXPECT_TRUE(WatchAfter(2).empty());
}

TEST_F(MouseWatchTest, ATimeThatIsNoNumberCountsAsMidnight) {
  WriteFile(kSettings, "Last MouseOver timer value=soon\r\nLast MouseOver type=Frame3\r\n");
  DeliverFrom("S", "CHECKS UP");
  agent->ReadTime_Timer();
  TakeQueue();
  EXPECT_EQ(WatchAfter(0), Queue{Stopped("S", "Frame3")});

  // Within the first second after midnight the same text is not told yet.
  WriteFile(kSettings, "Last MouseOver timer value=soon\r\nLast MouseOver type=Frame3\r\n");
  tp.clock.Set(2005, 1, 1, 0.5);
  EXPECT_TRUE(WatchAfter(0).empty());
  EXPECT_EQ(WatchAfter(0.6), Queue{Stopped("S", "Frame3")});
}

TEST_F(MouseWatchTest, AReportJustBeforeMidnightIsToldAtOnceAfterIt) {
  tp.clock.SetSeconds(86399.5);
  Report("MOUSEOVER, WolfPic");
  EXPECT_TRUE(WatchAfter(0.25).empty());
  EXPECT_EQ(WatchAfter(0.5), Queue{Stopped("S", "WolfPic")});  // 00:00:00.25 of the next day
}

TEST_F(MouseWatchTest, WithoutATypeTheMessageEndsAfterTheFixedText) {
  WriteFile(kSettings, "Last MouseOver timer value= 1\r\n");
  const Queue told = WatchAfter(0);
  ASSERT_EQ(told.size(), 1u);
  // ReplyTarget is still empty: the rest goes to the function server itself.
  EXPECT_EQ(told[0], Sent(kLocalId, "DO User: The mouse stopped on "));
}

TEST_F(MouseWatchTest, TheObjectEndsAtItsFirstLineBreak) {
  // A message cannot write further entries into the settings databank.
  Report("MOUSEOVER, Command(2)\r\nLast MouseOver timer value=1\r\nSmuggled=yes");
  EXPECT_EQ(Setting("Smuggled"), "");
  EXPECT_EQ(Setting("Last MouseOver type"), "Command(2)");
  EXPECT_TRUE(WatchAfter(0.5).empty());
  EXPECT_EQ(WatchAfter(0.6), Queue{Stopped("S", "Command(2)")});
}

TEST_F(MouseWatchTest, ARestWhoseRecordCannotBeRemovedIsNotToldAgain) {
  Report("MOUSEOVER, Command(0)");
  tp.fs.FailOn("Rename", "Tovik.cfg");
  tp.fs.FailOn("OpenUpdate", "Tovik.cfg");
  tp.fs.FailOn("CreateNew", "Tovik.cfg");
  tp.clock.Advance(1.5);
  EXPECT_TRUE(tovik::testing::FailsWith([&] { agent->Mouser_Timer(); }, "CreateNew",
                                        "C:\\Prog\\Tovik.cfg.new-*"));
  EXPECT_EQ(TakeQueue(), Queue{Stopped("S", "Command(0)")});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(tovik::testing::FailsWith([&] { agent->Mouser_Timer(); }, "CreateNew",
                                          "C:\\Prog\\Tovik.cfg.new-*"));
  }
  EXPECT_TRUE(TakeQueue().empty());
  // Once the record can be removed, the watch is idle again.
  tp.fs.Clear();
  agent->Mouser_Timer();
  EXPECT_EQ(Setting("Last MouseOver timer value"), "");
  Report("MOUSEOVER, Command(1)");
  EXPECT_EQ(WatchAfter(1.5), Queue{Stopped("S", "Command(1)")});
}

}  // namespace
}  // namespace tovik::agent
