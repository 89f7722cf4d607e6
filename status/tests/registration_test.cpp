// Applications registering in the STATUS databank, their additional values, the local ID and the
// pulse.
#include <cstdint>
#include <limits>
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

// Drives the registry against a fake clock and file system and checks three things side by side:
// the text stored in the STATUS databank, the value the registry reads back, and the lines it
// logs. Trimming in SetUp switches logging on before anything has located the databank, so the
// first operation of a test locates it and puts those log lines ahead of its own. Tests that index
// into the log count on that order. Problems that do not stop an operation arrive in the reports
// list.
class RegistrationTest : public StatusTest {
 protected:
  void SetUp() override {
    WriteRoot();
    status.TrimStatusLog(false);
  }
};

TEST_F(RegistrationTest, RegisterWritesTheFourEntriesOfTheApplication) {
  // The fake clock reads 2004-12-31 13:05:09.4375; the program runs as C:\Prog\tovik(.exe).
  status.RegisterApplication("Tovik");
  EXPECT_EQ(ReadStatus(),
            "Tovik running=Yes\r\n"
            "Tovik last login date=12-31-2004\r\n"
            "Tovik last login time=13:05:09\r\n"
            "Tovik path=C:\\Prog\\tovik.EXE\r\n");
  // The first three lines come from locating the databank on first use: its path, the question
  // whether Upkeep is installed, and a closing empty line. As Upkeep has no path entry here, the
  // size guard does not start.
  EXPECT_THAT(LogTexts(), ElementsAre("Located STATUS databank in [C:\\Temp\\STATUS]",
                                      "Determined if [Upkeep] is installed as [False]", "",
                                      "Registered application [Tovik] at [C:\\Prog\\tovik.EXE]"));
  EXPECT_EQ(status.RetrieveRunDate("Tovik"), "12-31-2004");
  EXPECT_EQ(status.RetrieveRunTime("Tovik"), "13:05:09");
  EXPECT_EQ(status.RetrieveRunPath("Tovik"), "C:\\Prog\\tovik.EXE");
  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("Application [Tovik]'s run date determined to be [12-31-2004]",
                          "Application [Tovik]'s run time determined to be [13:05:09]",
                          "Application [Tovik]'s run path determined to be [C:\\Prog\\tovik.EXE]"));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(RegistrationTest, UnregisterKeepsThePathAndTheLoginTime) {
  status.RegisterApplication("Tovik");
  status.UnregisterApplication("Tovik");
  EXPECT_EQ(QueryFresh(kStatus, "Tovik running"), "No");
  EXPECT_EQ(QueryFresh(kStatus, "Tovik path"), "C:\\Prog\\tovik.EXE");
  EXPECT_EQ(QueryFresh(kStatus, "Tovik last login time"), "13:05:09");
  EXPECT_TRUE(status.IsInstalled("Tovik"));
  EXPECT_FALSE(status.IsRunning("Tovik"));
  // Entries 0 to 2 come from locating and entry 3 from registering, so unregistering logs entry 4.
  EXPECT_EQ(LogTexts()[4], "Unregistered application [Tovik]");
}

TEST_F(RegistrationTest, ReadBackAcceptsAnyCaseOfYesAlreadyThere) {
  for (const std::string stored : {"yes", "  YES ", "Yes"}) {
    SCOPED_TRACE(stored);
    WriteStatus("Tovik running=" + stored + "\r\n");
    status.RegisterApplication("Tovik");
    // An empty list shows that the value read back was accepted at the first attempt; a rejected
    // one would have been reported and retried.
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_TRUE(status.IsRunning("Tovik"));
  }
}

TEST_F(RegistrationTest, AFailedAttemptIsReportedAndRetriedAfterAPause) {
  // The first write fails (another program holds the file, say); the reporter lifts the fault.
  tp.fs.FailOn("OpenAppend", kStatus);
  // The fault is lifted inside the report, so this passes only if the report comes before the next
  // attempt. Left in place, the fault would make that attempt fail too.
  status.SetReporter([this](const std::string& text) {
    reports.push_back(text);
    tp.fs.Clear();
  });
  status.RegisterApplication("Tovik");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0], HasSubstr("attempt 1 of 20"));
  EXPECT_EQ(clock.slept(), kRegisterRetryPauseSeconds);
  EXPECT_EQ(QueryFresh(kStatus, "Tovik running"), "Yes");
  EXPECT_EQ(QueryFresh(kStatus, "Tovik path"), "C:\\Prog\\tovik.EXE");
  const std::vector<std::string> log = LogTexts();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_THAT(log[3], ::testing::StartsWith("Registration was unsuccesfull ["));
  EXPECT_THAT(log[3], ::testing::EndsWith("]. Retrying..."));
  EXPECT_EQ(log[4], "Registered application [Tovik] at [C:\\Prog\\tovik.EXE]");
}

TEST_F(RegistrationTest, GivesUpAfterABoundedNumberOfAttempts) {
  // A STATUS path that names a folder: Set writes nothing there and the read-back stays empty.
  WriteRoot("C:\\Temp\\");
  try {
    status.RegisterApplication("Tovik");
    FAIL() << "expected a failure";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.operation(), "RegisterApplication");
    EXPECT_EQ(e.path(), "C:\\Temp\\");
    EXPECT_THAT(e.reason(), HasSubstr("20 attempts"));
  }
  // The last attempt throws instead of reporting and pausing, so 20 attempts give 19 reports and
  // 19 pauses.
  EXPECT_EQ(reports.size(), static_cast<size_t>(kRegisterAttempts - 1));
  EXPECT_DOUBLE_EQ(clock.slept(), (kRegisterAttempts - 1) * kRegisterRetryPauseSeconds);
  const std::vector<std::string> log = LogTexts();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Registration was unsuccesfull []. Retrying..."),
            kRegisterAttempts - 1);
  // This line appears once per attempt, failed ones included, because the write itself raises no
  // error and the failure shows only in the read-back. In the test before, where the write fails,
  // the line appears once for two attempts.
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "Registered application [Tovik] at [C:\\Prog\\tovik.EXE]"),
      kRegisterAttempts);
}

TEST_F(RegistrationTest, AdditionalInformationRoundTrips) {
  status.RegisterAdditionalInfo("Tovik", "ID", "Tovik QEN guidance program v102");
  EXPECT_EQ(QueryFresh(kStatus, "Tovik ID"), "Tovik QEN guidance program v102");
  EXPECT_EQ(status.RetrieveAdditionalInfo("Tovik", "ID"), "Tovik QEN guidance program v102");
  EXPECT_EQ(status.RetrieveAdditionalInfo("Tovik", "Colour"), "");
  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("Registered additional information (ID) for [Tovik]: [Tovik QEN "
                          "guidance program v102]",
                          "Retrieved additional information (ID) for [Tovik]: [Tovik QEN "
                          "guidance program v102]",
                          "Retrieved additional information (Colour) for [Tovik]: []"));
}

TEST_F(RegistrationTest, LocalIdIsReadAnewEachTime) {
  EXPECT_EQ(status.RetrieveLocalId(), "");
  WriteStatus("Local ID = 10.0.0.7 \r\n");
  // The blanks around the key and the value are not part of the answer.
  EXPECT_EQ(status.RetrieveLocalId(), "10.0.0.7");
  EXPECT_EQ(LogTexts().back(), "Retrieved local ID as [10.0.0.7]");
  EXPECT_FALSE(tp.prefix.Read(kStatus).empty());
}

TEST_F(RegistrationTest, PulseIsRepairedAndRoundedHalvesToEven) {
  struct Case {
    const char* stored;  // nullptr: no entry
    int32_t result;
    // The number as logged: a positive one has a blank where a negative one has its sign.
    std::string logged;
    std::string stored_after;
  };
  // A missing, zero or unreadable pulse is replaced by 1000, in the databank as well. Rounding
  // touches the result alone: 2.5 gives 2 and 3.5 gives 4, the even neighbour in both cases, while
  // the log and the databank keep the fraction. A value beyond the range of int32_t is capped at
  // its maximum, and its entry stays as it was.
  const std::vector<Case> cases = {
      {"1500", 1500, " 1500", "1500"},
      {nullptr, 1000, " 1000", "1000"},
      {"0", 1000, " 1000", "1000"},
      {"abc", 1000, " 1000", "1000"},
      {"2.5", 2, " 2.5", "2.5"},
      {"3.5", 4, " 3.5", "3.5"},
      {"-7", -7, "-7", "-7"},
      {"1e12", std::numeric_limits<int32_t>::max(), " 1000000000000", "1e12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    // The missing case still writes another entry, so the databank exists and lacks just this key.
    WriteStatus(c.stored ? std::string("Pulse=") + c.stored + "\r\n" : "Other=1\r\n");
    EXPECT_EQ(status.RetrievePulse(), c.result);
    EXPECT_EQ(LogTexts().back(), "Retrieved QEN Pulse as [" + c.logged + "]");
    EXPECT_EQ(QueryFresh(kStatus, "Pulse"), c.stored_after);
  }
}

}  // namespace
}  // namespace qen::status
