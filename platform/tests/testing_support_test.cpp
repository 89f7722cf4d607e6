// The shared test support: the fake clock, the faulty file system and the temporary prefix.
#include <filesystem>

#include <gtest/gtest.h>

#include <qen/error.h>
#include <qen/platform/random.h>
#include "common/text.h"
#include "platform/date_text.h"
#include "testing/test_platform.h"

namespace tovik::testing {
namespace {

TEST(FakeClockTest, StartsOnTheLastDayOf2004AndRollsOverMidnight) {
  FakeClock clock;
  // 13:05:09 is 46800 + 300 + 9 seconds; with the fraction .4375 the value fits a float exactly,
  // so it can be compared for equality.
  EXPECT_EQ(clock.SecondsSinceMidnight(), 47109.4375f);
  EXPECT_EQ(qen::text::FormatDate(clock.Now()), "12-31-2004");
  EXPECT_EQ(qen::text::FormatTime(clock.Now()), "13:05:09");
  clock.SetSeconds(86399.5);
  // 86399.5 + 1.0 passes the day's 86400 seconds by 0.5: the date moves on a day and the seconds
  // start again at 0.5.
  clock.Sleep(1.0);
  EXPECT_EQ(qen::text::FormatDate(clock.Now()), "01-01-2005");
  EXPECT_EQ(qen::text::FormatTime(clock.Now()), "00:00:00");
  EXPECT_DOUBLE_EQ(clock.seconds(), 0.5);
  EXPECT_DOUBLE_EQ(clock.slept(), 1.0);
  clock.Advance(2.0);
  EXPECT_DOUBLE_EQ(clock.slept(), 1.0) << "only sleeping counts as slept";
  // 2004 is a leap year, so a whole day after 28 February is the 29th and not 1 March.
  clock.Set(2004, 2, 28, 86000);
  clock.Advance(86400);
  EXPECT_EQ(qen::text::FormatDate(clock.Now()), "02-29-2004");
}

TEST(FakeEnvironmentTest, NamesIgnoreCase) {
  FakeEnvironment env;
  env.SetVar("TEMP", "C:\\TEMP");
  // The second spelling replaces the value of the first instead of adding a variable, hence the
  // single entry.
  env.SetVar("temp", "D:\\T");
  EXPECT_EQ(env.Get("Temp"), "D:\\T");
  EXPECT_EQ(env.vars.size(), 1u);
  EXPECT_EQ(env.Get("QEN"), "");
}

TEST(TestPlatformTest, HasTheProgramDirectoryAndAPrivatePrefix) {
  // Kept outside the inner block, because the folder's name is still needed once the platform that
  // owns it has been destroyed.
  std::string dir;
  {
    TestPlatform t;
    dir = t.prefix.host_dir();
    EXPECT_TRUE(std::filesystem::is_directory(t.prefix.Host("C:\\Prog")));
    EXPECT_EQ(dir.rfind(std::filesystem::temp_directory_path().string(), 0), 0u)
        << "in the system's temporary folder";
    // The folder C:\Prog\a is not made beforehand: writing the file makes it. Exists then answers
    // for the file only and is false for the folder.
    t.prefix.Write("C:\\Prog\\a\\b.txt", "x");
    EXPECT_EQ(qen::platform::ReadWholeFile(t.platform.fs, "C:\\PROG\\A\\B.TXT"), "x");
    EXPECT_TRUE(t.prefix.Exists("C:\\Prog\\a\\b.txt"));
    EXPECT_FALSE(t.prefix.Exists("C:\\Prog\\a"));
    EXPECT_EQ(t.prefix.Read("C:\\missing"), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir)) << "removed afterwards";
}

TEST(FaultyFileSystemTest, FailsChosenOperationsAfterSomeSuccesses) {
  TestPlatform t;
  // The rule lets two matching calls succeed and fails those after them; "status" matches STATUS,
  // so case does not count.
  t.fs.FailOn("OpenAppend", "status", 2);
  t.fs.OpenAppend("C:\\Prog\\STATUS");
  t.fs.OpenAppend("C:\\Prog\\Other");  // not matching: not counted against the rule
  t.fs.OpenAppend("C:\\Prog\\STATUS");
  try {
    t.fs.OpenAppend("C:\\Prog\\STATUS");
    FAIL() << "no failure";
  } catch (const qen::SystemError& e) {
    EXPECT_EQ(e.operation(), "OpenAppend");
    EXPECT_EQ(e.path(), "C:\\Prog\\STATUS");
  }
  EXPECT_TRUE(tovik::testing::FailsWith([&] { t.fs.OpenAppend("C:\\Prog\\STATUS"); }, "OpenAppend",
                                        "C:\\Prog\\STATUS"))
      << "keeps failing";
  // Counts every call to the operation, whatever its path or outcome: three on STATUS and Other
  // that succeed, then two that fail.
  EXPECT_EQ(t.fs.calls("OpenAppend"), 5);
  t.fs.Clear();
  t.fs.OpenAppend("C:\\Prog\\STATUS");
}

TEST(FaultyFileSystemTest, WritesAndReadsThroughOpenedFilesFollowTheRules) {
  TestPlatform t;
  // The rule is set before the file is opened and is applied to writes through the returned file,
  // matched by the path it was opened with.
  t.fs.FailOn("Write", "log", 1);
  auto file = t.fs.OpenAppend("C:\\Prog\\x.log");
  file->Write("one");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { file->Write("two"); }, "Write", "C:\\Prog\\x.log"));
  // Closes the file before its content is read back; the failed write must have left nothing
  // behind.
  file.reset();
  EXPECT_EQ(t.prefix.Read("C:\\Prog\\x.log"), "one");

  t.fs.FailOn("Write", "db");
  // The prefix writes past the rule on "db", so the test can still prepare its file. Without a
  // count, the rule fails the first matching call, and WriteAt is reported as "Write".
  t.prefix.Write("C:\\Prog\\db", "abc");
  auto update = t.fs.OpenUpdate("C:\\Prog\\db");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { update->WriteAt(0, "x"); }, "Write", "C:\\Prog\\db"));
  char c = 0;
  EXPECT_EQ(update->ReadAt(0, &c, 1), 1u);

  t.fs.FailOn("Read", "db");
  auto in = t.fs.OpenRead("C:\\Prog\\db");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { in->Read(&c, 1); }, "Read", "C:\\Prog\\db"));
}

TEST(FaultyFileSystemTest, RenameMatchesEitherPath) {
  TestPlatform t;
  t.prefix.Write("C:\\Prog\\a", "a");
  // Only the target holds "VMR.", yet the error names the source path, and the file must still be
  // there under its old name.
  t.fs.FailOn("Rename", "VMR.");
  try {
    t.fs.Rename("C:\\Prog\\a", "C:\\TEMP\\VMR.a.1.0.TMP");
    FAIL() << "no failure";
  } catch (const qen::SystemError& e) {
    EXPECT_EQ(e.path(), "C:\\Prog\\a");
    EXPECT_EQ(e.reason(), "injected failure");
  }
  EXPECT_TRUE(t.prefix.Exists("C:\\Prog\\a"));
  t.fs.FailOn("Stat", "");
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { t.fs.Stat("C:\\anything"); }, "Stat", "C:\\anything"));
}

TEST(RandomTest, DeterministicFractionsBelowOne) {
  qen::platform::Random a, b, c;
  a.Seed(47109.4375f);
  b.Seed(47109.4375f);
  c.Seed(47110.5f);
  bool differs = false;
  for (int i = 0; i < 10000; ++i) {
    const float x = a.Next();
    EXPECT_EQ(x, b.Next());
    EXPECT_GE(x, 0.0f);
    EXPECT_LT(x, 1.0f);
    // c is drawn in step with a only until the first difference; after that the || skips it. One
    // difference in 10000 is enough, since differently seeded sequences may agree on single
    // values.
    differs = differs || x != c.Next();
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace tovik::testing
