// Finding the STATUS databank, the size guard with Upkeep, and "STATUS.log".
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qen/error.h>
#include "status/tests/status_fixture.h"

namespace qen::status {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks how the STATUS databank is located, how the size guard behaves while a simulated Upkeep
// runs, and what trimming does to the log files. Most guard tests build a FakeUpkeep with a given
// databank size, set when it registers, finishes and shrinks the file, and then call
// LocateStatusDatabank, which returns once the guard has let go. The fake clock, the count of
// event pumps, the reports and the log then tell why and when the wait ended. Logging stays off
// until TrimStatusLog is called, so tests that read the log call it first.
const std::string kBoxTitle = "QEN STATUS subsystem";
// Written out in full because the text in the implementation sits in an unnamed namespace and
// cannot be reached from here. The blank before the first CR LF is part of the text.
const std::string kBoxText =
    "The STATUS databank size has been determined to be too big (over 30k), which would "
    "otherwise cause this application to stop responding. \r\n\r\nThis application will now "
    "wait until the error is repaired and then resume loading.\r\n\r\nPress OK to begin.";

class LocateTest : public StatusTest {};

TEST_F(LocateTest, MissingRootEntryGetsTheDefaultUnderTheTemporaryDirectory) {
  // An empty root entry counts as missing, so the default is used and also stored, as the fresh
  // query below confirms.
  WriteRoot("");
  status.LocateStatusDatabank();
  EXPECT_EQ(status.StatusPath(), "C:\\Temp\\STATUS");
  EXPECT_EQ(QueryFresh(databank::kRootDatabank, "STATUS"), "C:\\Temp\\STATUS");
  EXPECT_FALSE(tp.prefix.Exists(kStatus)) << "locating creates no STATUS databank";
}

TEST_F(LocateTest, RootEntryIsUsedAsItStands) {
  // A blank in the path and an extension are kept; nothing is appended or cut.
  WriteRoot("C:\\Shared\\Family STATUS.txt");
  status.LocateStatusDatabank();
  EXPECT_EQ(status.StatusPath(), "C:\\Shared\\Family STATUS.txt");
}

TEST_F(LocateTest, OperationsLocateFirstOnlyWhileThePathIsEmpty) {
  WriteRoot();
  WriteStatus("Local ID=10.1.2.3\r\n");
  EXPECT_EQ(status.RetrieveLocalId(), "10.1.2.3");
  EXPECT_EQ(status.StatusPath(), kStatus);
  // The root entry changes after the path has been found. Since an operation locates only while
  // the path is empty, the second lookup still reads the first databank.
  WriteRoot("C:\\Elsewhere\\STATUS");
  EXPECT_EQ(status.RetrieveLocalId(), "10.1.2.3") << "the path stays for the whole run";
}

class SizeGuardTest : public StatusTest {
 protected:
  void SetUp() override { WriteRoot(); }
};

TEST_F(SizeGuardTest, ActsOnlyAboveThirtyKilobytesAndOnlyWithUpkeepInstalled) {
  struct Case {
    size_t size;
    bool installed;
    bool acts;
  };
  // The limit itself, 30720 bytes, does not act and one byte more does. Without Upkeep installed
  // even 60000 bytes pass, as there would be no program to start.
  const std::vector<Case> cases = {
      {1000, true, false}, {30720, true, false},  {30721, true, true},
      {40000, true, true}, {60000, false, false}, {60000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, installed " << c.installed);
    tp.warnings.shown.clear();
    tp.processes.started.clear();
    FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, c.size);
    upkeep.shrinks_to = 20000;
    // This must follow the making of the FakeUpkeep, whose databank it replaces with one of the
    // same size. The blank path makes Upkeep count as not installed, so size alone cannot explain
    // the result.
    if (!c.installed) WriteStatus(Databank({"Upkeep path=   ", "Upkeep running=No"}, c.size));
    // The clock is shared by all rounds, so the time slept is compared with its value before this
    // call.
    const double slept_before = clock.slept();
    status.LocateStatusDatabank();
    EXPECT_EQ(tp.warnings.shown.size(), c.acts ? 1u : 0u);
    EXPECT_EQ(tp.processes.started.size(), c.acts ? 1u : 0u);
    if (!c.acts) {
      EXPECT_EQ(clock.slept(), slept_before) << "start-up goes on at once";
    }
    EXPECT_THAT(reports, IsEmpty());
  }
}

TEST_F(SizeGuardTest, ShowsTheBoxStartsUpkeepMinimisedAndWaitsUntilItUnregisters) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 40000);
  upkeep.finishes_after = 3;  // without shrinking: the file stays above 30720 bytes
  status.LocateStatusDatabank();

  ASSERT_EQ(tp.warnings.shown.size(), 1u);
  EXPECT_EQ(tp.warnings.shown[0].first, kBoxTitle);
  EXPECT_EQ(tp.warnings.shown[0].second, kBoxText);
  EXPECT_THAT(tp.processes.started, ElementsAre(std::make_pair(std::string(kUpkeepPath), 6)));
  ASSERT_GE(upkeep.finish_time, 0);
  EXPECT_GE(clock.seconds(), upkeep.finish_time);
  // Checks lie up to about 1.5 seconds apart because the mark is rounded, so this is the longest
  // the guard may take to notice the end.
  EXPECT_LE(clock.seconds(), upkeep.finish_time + 1.5) << "ends at the first check after";
  // The size that set the guard going is unchanged, yet it lies below the release limit of 51200,
  // so the end of Upkeep was enough.
  EXPECT_EQ(StatusSize(), 40000);
  EXPECT_EQ(QueryFresh(kStatus, "Upkeep running"), "No");
  EXPECT_EQ(events.count, 0) << "the guard's own wait does not run the user interface";
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(SizeGuardTest, WaitEndsAtTheFirstCheckAfterUpkeepShrankAndUnregistered) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 60000);
  upkeep.registers_after = 1.2;  // Upkeep takes a moment: EnsureApplicationRunning waits
  upkeep.finishes_after = 6;
  upkeep.shrinks_to = 20000;
  status.LocateStatusDatabank();
  EXPECT_EQ(StatusSize(), 20000);
  // These pumps come from EnsureApplicationRunning, which processes events while it waits for
  // Upkeep to register. The guard's own loop sleeps without pumping.
  EXPECT_GT(events.count, 0);
  EXPECT_EQ(upkeep.starts, 1);
  EXPECT_GE(clock.seconds(), upkeep.finish_time);
  EXPECT_LE(clock.seconds(), upkeep.finish_time + 1.5);
}

// An empty or missing STATUS databank registers nobody as running: the check that finds it so
// ends the wait, whether Upkeep leaves it so for a moment or for good.
TEST_F(SizeGuardTest, ACheckThatFindsTheDatabankEmptyOrMissingEndsTheWait) {
  struct Case {
    bool removes;
    double rewrite_seconds;
  };
  // A gap of 2.5 seconds is longer than the time between two checks, so at least one check falls
  // inside it. With 1e6 seconds the databank does not come back during the test, so the wait has
  // to end on the empty or missing file itself.
  for (const Case& c : {Case{false, 2.5}, Case{true, 2.5}, Case{false, 1e6}, Case{true, 1e6}}) {
    SCOPED_TRACE(std::string(c.removes ? "missing" : "empty") + " for " +
                 std::to_string(c.rewrite_seconds) + " seconds");
    FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 60000);
    upkeep.finishes_after = 2;
    upkeep.shrinks_to = 20000;
    upkeep.rewrite_seconds = c.rewrite_seconds;
    upkeep.rewrite_removes = c.removes;
    status.LocateStatusDatabank();
    EXPECT_GE(clock.seconds(), upkeep.finish_time);
    EXPECT_LE(clock.seconds(), upkeep.finish_time + 1.5);
    EXPECT_THAT(reports, IsEmpty());
  }
}

TEST_F(SizeGuardTest, ACloseRequestInTheWaitEndsItAtOnce) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 60000);
  upkeep.registers_after = -1;  // never comes up: the wait for it to start goes on
  status.TrimStatusLog(false);
  events.on_pump = [&] {
    // The request comes on the fifth pump, while EnsureApplicationRunning is still waiting. The
    // guard's loop looks for it before its first check, so no further time passes.
    if (events.count == 5) events.close_requested = true;
  };
  const double start = clock.seconds();
  status.LocateStatusDatabank();
  EXPECT_EQ(events.count, 5);
  EXPECT_LT(clock.seconds() - start, 1.0);
  EXPECT_EQ(tp.processes.started.size(), 1u);
  EXPECT_THAT(reports, IsEmpty());
  const std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 3u);
  // Two waits end one after the other: the line with brackets comes from EnsureApplicationRunning,
  // the one without from the guard. The empty last line shows that LocateStatusDatabank still ran
  // to its end.
  EXPECT_EQ(log[log.size() - 3], "Stopped waiting for [Upkeep]: the program is closing.");
  EXPECT_EQ(log[log.size() - 2], "Stopped waiting for Upkeep: the program is closing.");
  EXPECT_EQ(log.back(), "");
}

// The log of a guard run: fixed lines, then one pair per check while Upkeep runs, then the end.
void ExpectGuardLog(const std::vector<std::string>& log, const std::string& size) {
  // The question whether Upkeep is installed appears twice: once when LocateStatusDatabank decides
  // on the guard, and once inside EnsureApplicationRunning.
  const std::vector<std::string> head = {
      "Located STATUS databank in [C:\\Temp\\STATUS]",
      "Determined if [Upkeep] is installed as [True]",
      "Databank size [" + size + "]",
      "Problem. Starting Upkeep program.",
      "Supposed to make sure [Upkeep] is running...",
      "Determined if [Upkeep] is installed as [True]",
      "Determined if [Upkeep] is running as [False]",
      " App found not to be running",
      "Running application [Upkeep] (path is [C:\\Up\\upkeep.EXE]) in state [6]",
      "Determined if [Upkeep] is running as [True]",
      " App now running!",
  };
  const std::vector<std::string> tail = {
      "Waiting...",
      "Determined if [Upkeep] is running as [False]",
      "Upkeep program finnished.",
      "",
  };
  // The slices below would reach outside the log if it were shorter. A failed assertion leaves
  // just this helper, and the calling test goes on.
  ASSERT_GE(log.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::string>(log.end() - tail.size(), log.end()), tail);
  const size_t middle = log.size() - head.size() - tail.size();
  // Each check logs two lines, so an odd number would mean that something else was logged during
  // the wait.
  ASSERT_EQ(middle % 2, 0u);
  for (size_t i = head.size(); i < head.size() + middle; i += 2) {
    EXPECT_EQ(log[i], "Waiting...");
    EXPECT_EQ(log[i + 1], "Determined if [Upkeep] is running as [True]");
  }
}

TEST_F(SizeGuardTest, LogsEveryStepWhenLoggingIsOnAndChecksAboutOnceASecond) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 40000);
  upkeep.finishes_after = 10;
  status.TrimStatusLog(false);
  status.LocateStatusDatabank();
  const std::vector<std::string> log = LogTexts();
  ExpectGuardLog(log, "40000");
  const auto checks = std::count(log.begin(), log.end(), "Waiting...");
  // Upkeep runs for 10 seconds and the first check comes at once, so checks a second apart give
  // about 11. Many more would mean a spinning loop, fewer a sluggish one.
  EXPECT_GE(checks, 10);
  EXPECT_LE(checks, 12);
  EXPECT_GE(clock.slept(), 9.0) << "the wait sleeps between its checks";
}

TEST_F(SizeGuardTest, WithLoggingOffNothingIsWrittenButTheGuardWorksAllTheSame) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 40000);
  status.LocateStatusDatabank();
  EXPECT_FALSE(LogExists());
  EXPECT_EQ(tp.warnings.shown.size(), 1u);
  EXPECT_EQ(upkeep.starts, 1);
  // A finish time of zero or more tells that Upkeep ran to its end, so the guard did wait for it.
  EXPECT_GE(upkeep.finish_time, 0);
}

TEST_F(SizeGuardTest, GivesUpWhenUpkeepStopsWhileTheFileIsStillTooLarge) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 60000);
  // At 60000 bytes the file stays above the release limit of 51200, so the end of Upkeep after 2
  // seconds does not release the guard and the time-out has to.
  upkeep.finishes_after = 2;  // stops without shrinking
  status.TrimStatusLog(false);
  const double start = clock.seconds();
  status.LocateStatusDatabank();

  EXPECT_EQ(upkeep.starts, 1) << "Upkeep is started once";
  EXPECT_GE(clock.seconds() - start, kGuardTimeoutSeconds);
  // The margin covers the start of Upkeep and the time-out being tested at a check, not at the
  // exact second.
  EXPECT_LT(clock.seconds() - start, kGuardTimeoutSeconds + 3);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0], HasSubstr("120 seconds"));
  EXPECT_THAT(reports[0], HasSubstr("60000 bytes"));
  const std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 2u);
  // The reason is logged as well as reported, and the empty line after it comes from
  // LocateStatusDatabank, so giving up does not stop start-up.
  EXPECT_EQ(log[log.size() - 2], reports[0]);
  EXPECT_EQ(log.back(), "");
  // Giving up returns before the closing line of a normal wait.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Upkeep program finnished."), 0);
}

// A person watching the wait is told what it waits for, how far it has come and how to go on:
// when it begins and every few seconds, never more often.
TEST_F(SizeGuardTest, TheWaitTellsItsProgressEveryFewSeconds) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 60000);
  upkeep.finishes_after = 2;  // stops without shrinking: the whole wait runs
  std::vector<std::pair<double, std::string>> progress;
  // Keeping the clock reading with each message lets the spacing be checked below.
  status.SetProgressReporter(
      [&](const std::string& news) { progress.emplace_back(clock.seconds(), news); });
  status.LocateStatusDatabank();
  ASSERT_GE(progress.size(), 2u);
  // The first message comes with the first check, not after a full interval.
  EXPECT_THAT(progress[0].second, HasSubstr("waiting for Upkeep to shrink the STATUS databank"));
  EXPECT_THAT(progress[0].second, HasSubstr("bytes; the wait ends below 51200 bytes"));
  EXPECT_THAT(progress[0].second, HasSubstr("of at most 120"));
  EXPECT_THAT(progress[0].second, HasSubstr("upkeep"));
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].first - progress[i - 1].first, kGuardProgressSeconds - 1);
  }
  // Messages are sent at checks, so an interval can stretch by up to a second or so and the total
  // may fall short of the plain quotient. The 2 allows for that.
  EXPECT_GE(progress.size(), static_cast<size_t>(kGuardTimeoutSeconds / kGuardProgressSeconds) - 2);
}

TEST_F(SizeGuardTest, UpkeepThatNeverRegistersCostsTheEnsureTimeOutThenTheGuardGoesOn) {
  struct Case {
    size_t size;
    size_t reports;
    double seconds;
  };
  // Below 51200 bytes the guard's wait ends at its first check, as Upkeep does not run; at
  // 60000 bytes it waits for its own time-out too.
  for (const Case& c :
       std::vector<Case>{{40000, 1, kEnsureRunningTimeoutSeconds},
                         {60000, 2, kEnsureRunningTimeoutSeconds + kGuardTimeoutSeconds}}) {
    SCOPED_TRACE(c.size);
    reports.clear();
    FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, c.size);
    upkeep.registers_after = -1;
    const double start = clock.seconds();
    status.LocateStatusDatabank();
    ASSERT_EQ(reports.size(), c.reports);
    // The first report comes from EnsureApplicationRunning giving up after 60 seconds. At 60000
    // bytes the guard adds its own after another 120.
    EXPECT_THAT(reports[0], HasSubstr("[Upkeep] to register as running after 60 seconds"));
    EXPECT_EQ(upkeep.starts, 1);
    EXPECT_GE(clock.seconds() - start, c.seconds);
    EXPECT_LT(clock.seconds() - start, c.seconds + 4);
  }
}

TEST_F(SizeGuardTest, UpkeepThatCannotStartFailsStartUpWithoutWaiting) {
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 40000);
  // The error leaves EnsureApplicationRunning and then the guard before either has waited, which
  // is why neither sleep nor pump is counted below.
  tp.processes.on_start = [](const std::string& path, int) {
    throw SystemError("StartProcess", path, "not found", SystemError::Kind::kNotFound);
  };
  try {
    status.LocateStatusDatabank();
    FAIL() << "the failure passes to the caller";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.operation(), "StartProcess");
    EXPECT_EQ(e.path(), kUpkeepPath);
  }
  EXPECT_EQ(clock.slept(), 0);
  EXPECT_EQ(events.count, 0);
}

TEST_F(SizeGuardTest, SwitchedOffForTheMaintenanceProgramItself) {
  // Upkeep is installed and the file is well over the limit, so the switch is all that can hold
  // the guard back.
  FakeUpkeep upkeep(tp.prefix, clock, tp.processes, events, 60000);
  status.SetSizeGuardEnabled(false);
  status.TrimStatusLog(false);
  status.LocateStatusDatabank();
  EXPECT_THAT(tp.warnings.shown, IsEmpty());
  EXPECT_EQ(upkeep.starts, 0);
  // There is no line about Upkeep being installed, because the switch is tested first and the
  // lookup is then skipped.
  EXPECT_THAT(LogTexts(), ElementsAre("Located STATUS databank in [C:\\Temp\\STATUS]", ""));
}

// No root entry is written in a SetUp here, as trimming works on the log files and needs no
// databank.
class TrimStatusLogTest : public StatusTest {};

TEST_F(TrimStatusLogTest, KeepsOnePreviousGenerationOrNone) {
  const std::string previous = std::string(kLog) + ".x";
  struct Case {
    bool keep;
    bool log_exists, previous_exists;
    std::string log_after, previous_after;  // "" = no such file
  };
  // Keeping turns "current" into the previous generation and drops "older". In the second case
  // "older" goes although no log takes its place. Without keeping, the log is removed and "older"
  // stays. The log is absent after each case, since trimming creates no new file.
  const std::vector<Case> cases = {
      {true, true, true, "", "current"},  {true, false, true, "", ""},
      {true, true, false, "", "current"}, {false, true, true, "", "older"},
      {false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "keep " << c.keep << " log " << c.log_exists
                                      << " previous " << c.previous_exists);
    if (tp.prefix.Exists(kLog)) tp.fs.Remove(kLog);
    if (tp.prefix.Exists(previous)) tp.fs.Remove(previous);
    if (c.log_exists) tp.prefix.Write(kLog, "current");
    if (c.previous_exists) tp.prefix.Write(previous, "older");
    status.TrimStatusLog(c.keep);
    EXPECT_TRUE(status.StatusLogging());
    EXPECT_EQ(tp.prefix.Exists(kLog), !c.log_after.empty());
    EXPECT_EQ(tp.prefix.Read(previous), c.previous_after);
    // A missing file reads as empty here, so the content alone could not tell it from an empty
    // file.
    EXPECT_EQ(tp.prefix.Exists(previous), !c.previous_after.empty());
  }
}

TEST_F(TrimStatusLogTest, LoggingIsOffUntilTrimmed) {
  WriteRoot();
  EXPECT_FALSE(status.StatusLogging());
  // This call also locates the databank while logging is off, so those lines are lost and the log
  // at the end holds just the second lookup.
  status.RetrieveLocalId();
  EXPECT_FALSE(LogExists());
  status.TrimStatusLog(true);
  status.RetrieveLocalId();
  EXPECT_THAT(LogTexts(), ElementsAre("Retrieved local ID as []"));
}

}  // namespace
}  // namespace qen::status
