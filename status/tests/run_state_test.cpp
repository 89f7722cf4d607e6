// Whether an application is installed or running, starting it, and waiting until it runs.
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

// Checks how the registry decides that an application is installed or running, how it starts one,
// and how long it waits for the started program to register. SetUp locates the databank before it
// switches logging on, so a test's log holds none of the locating lines and can be compared whole.
// The waits run on the fake clock: a hook on the event pump plays the started program by rewriting
// the databank after a chosen number of pumps, and the clock then shows when the registry noticed.
class RunStateTest : public StatusTest {
 protected:
  void SetUp() override {
    WriteRoot();
    status.LocateStatusDatabank();
    status.TrimStatusLog(false);
  }
  void WriteApp(const std::string& path, const std::string& running) {
    WriteStatus("x path=" + path + "\r\nx running=" + running + "\r\n");
  }
  void SetRunning(const std::string& running) { WriteApp("C:\\Prog\\x.EXE", running); }
};

TEST_F(RunStateTest, InstalledMeansANonBlankPath) {
  struct Case {
    std::string content;
    bool installed;
  };
  // A path of blanks counts as no path, and the last case shows that letter case and blanks around
  // the key do not matter.
  const std::vector<Case> cases = {
      {"x path=C:\\Prog\\x.EXE\r\n", true},
      {"x path=    \r\n", false},
      {"other=1\r\n", false},
      {"X PATH = D:\\x.exe\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteStatus(c.content);
    EXPECT_EQ(status.IsInstalled("x"), c.installed);
    EXPECT_EQ(LogTexts().back(), std::string("Determined if [x] is installed as [") +
                                     (c.installed ? "True" : "False") + "]");
  }
}

TEST_F(RunStateTest, RunningMeansYesInAnyCaseWithBlanksAround) {
  struct Case {
    std::string value;
    bool running;
  };
  // Blanks around the value are ignored but a tab is not, so "\tyes" fails. The whole word has to
  // match, which rules out "Y" and "yes!".
  const std::vector<Case> cases = {
      {"Yes", true},   {"yes", true}, {"YES", true}, {"  yes  ", true}, {"Y", false},
      {"TRUE", false}, {"No", false}, {"", false},   {"yes!", false},   {"\tyes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.value + "]");
    SetRunning(c.value);
    EXPECT_EQ(status.IsRunning("x"), c.running);
    EXPECT_EQ(LogTexts().back(), std::string("Determined if [x] is running as [") +
                                     (c.running ? "True" : "False") + "]");
  }
}

TEST_F(RunStateTest, RunApplicationStartsTheRegisteredPathWithTheWindowStyle) {
  SetRunning("No");
  status.RunApplication("x", 1);
  EXPECT_THAT(tp.processes.started, ElementsAre(std::make_pair(std::string("C:\\Prog\\x.EXE"), 1)));
  EXPECT_EQ(LogTexts().back(), "Running application [x] (path is [C:\\Prog\\x.EXE]) in state [1]");
}

TEST_F(RunStateTest, APathWithBlanksThatNamesAProgramIsStartedAsThatOneProgram) {
  tp.prefix.Write("C:\\Program Files\\QEN\\x", "");  // X.EXE may stand as X
  tp.prefix.Write("C:\\Program Files\\QEN\\y.EXE", "");
  struct Case {
    std::string registered, started;
  };
  // Unquoted, a path such as C:\Program Files\QEN\x.EXE could be read by Windows as the program
  // C:\Program with arguments. Quotes are therefore added when the whole text names an existing
  // program, and the first case counts as one although its file is stored without the extension.
  // Text that already holds arguments or quotes is left alone.
  const std::vector<Case> cases = {
      {"C:\\Program Files\\QEN\\x.EXE", "\"C:\\Program Files\\QEN\\x.EXE\""},
      {"C:\\Program Files\\QEN\\y.EXE", "\"C:\\Program Files\\QEN\\y.EXE\""},
      // Not one program as a whole: a command line with its arguments, passed on as it is.
      {"C:\\Prog\\x.EXE /quiet", "C:\\Prog\\x.EXE /quiet"},
      {"\"C:\\Program Files\\QEN\\x.EXE\" now", "\"C:\\Program Files\\QEN\\x.EXE\" now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    tp.processes.started.clear();
    WriteApp(c.registered, "No");
    status.RunApplication("x", 1);
    EXPECT_THAT(tp.processes.started, ElementsAre(std::make_pair(c.started, 1)));
    // The log shows the path as registered, without the added quotes.
    EXPECT_EQ(LogTexts().back(),
              "Running application [x] (path is [" + c.registered + "]) in state [1]");
  }
}

TEST_F(RunStateTest, RunApplicationFailsWhenNothingCanBeStarted) {
  // With a blank path there is nothing to start, so the error names the STATUS databank, where the
  // entry is wanting, and not a program.
  WriteApp("   ", "No");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { status.RunApplication("x", 1); }, "RunApplication",
                                        "C:\\Temp\\STATUS"));
  EXPECT_THAT(tp.processes.started, IsEmpty());

  SetRunning("No");
  tp.processes.on_start = [](const std::string& path, int) {
    throw SystemError("StartProcess", path, "not found", SystemError::Kind::kNotFound);
  };
  EXPECT_TRUE(tovik::testing::FailsWith([&] { status.RunApplication("x", 1); }, "StartProcess",
                                        "C:\\Prog\\x.EXE"));
  EXPECT_TRUE(tovik::testing::FailsWith([&] { status.EnsureApplicationRunning("x", 1); },
                                        "StartProcess", "C:\\Prog\\x.EXE"))
      << "passes through";
  EXPECT_EQ(events.count, 0) << "nothing waits";
  const std::vector<std::string> log = LogTexts();
  // The "Running application" line is written after a successful start, so failed starts must
  // leave none.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("Running"); }),
            0);
}

// The four outcomes of EnsureApplicationRunning, with their exact logs.
TEST_F(RunStateTest, EnsureApplicationRunningHasFourOutcomes) {
  struct Case {
    std::string name;
    std::string path, running;
    int register_at_start;     // 1: the started program registers at once
    int register_after_pumps;  // > 0: it registers after that many pumps
    size_t starts;
    std::vector<std::string> log;
  };
  const std::string supposed = "Supposed to make sure [x] is running...";
  const std::string installed = "Determined if [x] is installed as [True]";
  const std::string not_running = "Determined if [x] is running as [False]";
  const std::string running = "Determined if [x] is running as [True]";
  const std::string ran = "Running application [x] (path is [C:\\Prog\\x.EXE]) in state [6]";
  // In the last case the start is followed by one check that still finds nothing. A pump takes
  // about 0.05 seconds, so the fiftieth comes near 1002.9: the checks at 1001 and 1002 find
  // nothing and the one at 1003 finds the registration. That gives the two "False" lines and the
  // "True" line after "waiting...".
  const std::vector<Case> cases = {
      {"not installed",
       " ",
       "No",
       0,
       0,
       0,
       {supposed, "Determined if [x] is installed as [False]", " App not installed"}},
      {"already running",
       "C:\\Prog\\x.EXE",
       "Yes",
       0,
       0,
       0,
       {supposed, installed, running, " App now running!"}},
      {"running right after the start",
       "C:\\Prog\\x.EXE",
       "No",
       1,
       0,
       1,
       {supposed, installed, not_running, " App found not to be running", ran, running,
        " App now running!"}},
      {"running after waiting",
       "C:\\Prog\\x.EXE",
       "No",
       0,
       50,
       1,
       {supposed, installed, not_running, " App found not to be running", ran, not_running,
        " App not yet running, waiting...", not_running, not_running, running,
        " App now running!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log in each round allows the whole log to be compared.
    status.TrimStatusLog(false);
    tp.processes.started.clear();
    events.count = 0;
    clock.SetSeconds(1000.4);  // a cycle then lasts from 1000.4 until the counter reads 1001
    WriteApp(c.path, c.running);
    // Both hooks refer to the case of the current round, so they have to be set again before each
    // run.
    tp.processes.on_start = [&](const std::string&, int) {
      if (c.register_at_start) SetRunning("Yes");
    };
    events.on_pump = [&] {
      if (c.register_after_pumps > 0 && events.count == c.register_after_pumps) SetRunning("Yes");
    };
    status.EnsureApplicationRunning("x", 6);
    EXPECT_EQ(tp.processes.started.size(), c.starts);
    EXPECT_EQ(LogTexts(), c.log);
    EXPECT_THAT(reports, IsEmpty());
  }
}

TEST_F(RunStateTest, EnsureFindsTheRegistrationAtTheEndOfItsCycleAndStartsNoMore) {
  SetRunning("No");
  clock.SetSeconds(500.0);
  events.on_pump = [&] {
    if (events.count == 45) SetRunning("Yes");  // at 502.2 s
  };
  status.EnsureApplicationRunning("x", 6);
  EXPECT_EQ(tp.processes.started.size(), 1u);
  // Cycles end when the counter first reads 501 and 502, then 503: the registration at 502.2 is
  // found at the end of the cycle in which it came.
  EXPECT_NEAR(clock.seconds(), 503.0, 0.06);
}

TEST_F(RunStateTest, EnsureKeepsTheWindowWorkingAndGivesUpAfterItsTimeOut) {
  SetRunning("No");
  const double start = clock.seconds();
  status.EnsureApplicationRunning("x", 6);
  EXPECT_EQ(tp.processes.started.size(), 1u);
  EXPECT_GE(clock.seconds() - start, kEnsureRunningTimeoutSeconds);
  // The time-out takes effect at the end of a cycle, so the wait may run a little past 60 seconds.
  EXPECT_LT(clock.seconds() - start, kEnsureRunningTimeoutSeconds + 2);
  // At about 0.05 seconds a pump, 60 seconds give some 1200 pumps; far fewer would mean long
  // stretches without event processing.
  EXPECT_GT(events.count, 1000) << "the user interface processed its events all along";
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "Gave up waiting for [x] to register as running after 60 seconds; going on without "
            "it.");
  EXPECT_EQ(LogTexts().back(), reports[0]);
}

TEST_F(RunStateTest, EnsureWaitAcrossMidnightStillEnds) {
  SetRunning("No");
  // The counter falls back to 0 after 0.7 seconds, and the sixtieth pump comes roughly 3 seconds
  // into the wait, so a bit over 2 on the new day. A final reading below 5 shows both that
  // midnight was passed and that the wait ended soon after the registration.
  clock.SetSeconds(86399.3);
  events.on_pump = [&] {
    if (events.count == 60) SetRunning("Yes");
  };
  status.EnsureApplicationRunning("x", 6);
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_LT(clock.seconds(), 5.0);
}

}  // namespace
}  // namespace qen::status
