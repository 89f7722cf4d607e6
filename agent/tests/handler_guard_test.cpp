// Failures that reach a handler: reported with a time stamp and the handler's name, never
// passed on, and not repeated every millisecond.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/error.h>
#include "agent/handler_guard.h"
#include "testing/test_platform.h"

namespace tovik::agent {
namespace {

// These tests run small throwing and non-throwing handlers through one HandlerGuard and read back
// the lines it hands to its reporter. The guard takes its time from a fake clock, so stamps are
// fixed text and the repeat window moves only when a test advances the clock. Run's result tells
// whether the handler ended normally.
class HandlerGuardTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  std::vector<std::string> lines;
  HandlerGuard guard{clock, [this](const std::string& line) { lines.push_back(line); }};

  // The path becomes part of the failure's text, so passing another path makes a different failure
  // of the same handler.
  bool Fail(const std::string& handler, const std::string& path) {
    return guard.Run(handler,
                     [&] { throw qen::SystemError("OpenRead", path, "permission denied"); });
  }
};

TEST_F(HandlerGuardTest, AHandlerThatEndsNormallyReportsNothing) {
  int runs = 0;
  EXPECT_TRUE(guard.Run("Mouser_Timer", [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(lines.empty());
}

TEST_F(HandlerGuardTest, FailuresOfEveryKindAreReportedWithTimeAndHandler) {
  EXPECT_FALSE(Fail("ReadTime_Timer", "C:\\Tovik\\Tovik.cfg"));
  EXPECT_FALSE(guard.Run("Form_Load", [] { throw std::runtime_error("no memory left"); }));
  // An int is no std::exception and carries no text, so the expected line can only say that the
  // kind is unknown.
  EXPECT_FALSE(guard.Run("Form_Unload", [] { throw 42; }));
  const std::vector<std::string> expected = {
      "12-31-2004 13:05:09 Tovik ReadTime_Timer failed: OpenRead [C:\\Tovik\\Tovik.cfg]: "
      "permission denied",
      "12-31-2004 13:05:09 Tovik Form_Load failed: unexpected failure: no memory left",
      "12-31-2004 13:05:09 Tovik Form_Unload failed: unexpected failure of unknown kind",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(HandlerGuardTest, TheSameFailureAgainIsReportedOnceAMinuteWithTheCountLeftOut) {
  // The failures come at 0 to 0.999 s: the first is reported and the other 999 are held back.
  for (int i = 0; i < 1000; ++i) {
    Fail("Mouser_Timer", "C:\\a");
    clock.Advance(0.001);
  }
  ASSERT_EQ(lines.size(), 1u);
  Fail("ReadTime_Timer", "C:\\a");  // another handler is reported on its own
  EXPECT_EQ(lines.size(), 2u);
  // The changed path breaks the run of repeats, so this line also carries the 999 held back.
  Fail("Mouser_Timer", "C:\\b");  // a different failure at once
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("999 more failures of Mouser_Timer"), std::string::npos) << lines[2];
  clock.Advance(30);
  Fail("Mouser_Timer", "C:\\b");
  EXPECT_EQ(lines.size(), 3u);
  // 30 + 31 = 61 s since the last Mouser_Timer line, past the minute; the one failure held back at
  // 30 s is counted.
  clock.Advance(31);
  Fail("Mouser_Timer", "C:\\b");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("1 more failures"), std::string::npos) << lines[3];
}

TEST_F(HandlerGuardTest, NotesAreStampedLines) {
  guard.Note("The size guard gave up waiting.");
  EXPECT_EQ(lines, std::vector<std::string>{"12-31-2004 13:05:09 Tovik: The size guard gave up "
                                            "waiting."});
}

TEST_F(HandlerGuardTest, AReporterThatFailsDoesNotEndTheAgent) {
  HandlerGuard failing(clock, [](const std::string&) { throw std::runtime_error("stderr gone"); });
  EXPECT_FALSE(failing.Run("ReadTime_Timer", [] { throw 1; }));
}

}  // namespace
}  // namespace tovik::agent
