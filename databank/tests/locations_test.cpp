// Initialisation, name resolution and the engine's log.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qen/error.h>
#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

// One row of the table below. The first fields describe the prefix and environment before
// InitDatabankAccess runs, the last two what must hold afterwards. An absent root means C:\FileLoc
// isn't written at all, which differs from a file that is there but lacks the entry.
struct InitCase {
  const char* what;
  std::optional<std::string> root;  // content of C:\FileLoc, none when missing
  std::vector<std::pair<std::string, std::string>> env;
  std::string temp_dir;
  // Compared byte for byte, line breaks included. So the first row also shows that an existing
  // entry keeps its spaces around "=", while entries the engine writes itself have none.
  std::string root_after;
};

// Named by what it is in test names, not by its bytes (which hold addresses).
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.what; }

// The parameter interface is added on its own because DatabankTest is already a gtest fixture;
// TestWithParam would bring in a second Test base.
class InitTest : public DatabankTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitTest, FindsTheTemporaryDirectory) {
  const InitCase& c = GetParam();
  if (c.root) Put("C:\\FileLoc", *c.root);
  // File and variables have to be in place before initialisation, which is when they are
  // consulted.
  for (const auto& [name, value] : c.env) tp.env.SetVar(name, value);
  db.InitDatabankAccess();
  EXPECT_EQ(db.DatabankTempDir(), c.temp_dir);
  EXPECT_EQ(db.DatabankRunPath(), "C:\\Prog");
  EXPECT_EQ(Get("C:\\FileLoc"), c.root_after);
}

// Together the rows fix the order of the sources: the entry in C:\FileLoc, then QEN, TEMP, TMP,
// and last the program directory. A variable set to nothing counts as not set. Whatever is found
// outside C:\FileLoc is written into it: with QEN=Q:\q and TEMP=C:\TEMP and no file, the file
// becomes "Temporary path=Q:\q".
INSTANTIATE_TEST_SUITE_P(Cases, InitTest,
                         ::testing::Values(InitCase{"root entry wins over the environment",
                                                    "Temporary path = D:\\Shared\r\n",
                                                    {{"QEN", "Q:\\q"}, {"TEMP", "C:\\TEMP"}},
                                                    "D:\\Shared",
                                                    "Temporary path = D:\\Shared\r\n"},
                                           InitCase{"no root, TEMP",
                                                    std::nullopt,
                                                    {{"TEMP", "C:\\TEMP"}},
                                                    "C:\\TEMP",
                                                    "Temporary path=C:\\TEMP\r\n"},
                                           InitCase{"QEN before TEMP",
                                                    std::nullopt,
                                                    {{"QEN", "Q:\\q"}, {"TEMP", "C:\\TEMP"}},
                                                    "Q:\\q",
                                                    "Temporary path=Q:\\q\r\n"},
                                           InitCase{"empty QEN and TEMP are passed over",
                                                    std::nullopt,
                                                    {{"QEN", ""}, {"TEMP", ""}, {"TMP", "C:\\TMP"}},
                                                    "C:\\TMP",
                                                    "Temporary path=C:\\TMP\r\n"},
                                           InitCase{"nothing set: the program directory",
                                                    std::nullopt,
                                                    {},
                                                    "C:\\Prog",
                                                    "Temporary path=C:\\Prog\r\n"},
                                           InitCase{"root without the entry gets it appended",
                                                    "Other=1\r\n",
                                                    {{"TEMP", "C:\\T"}},
                                                    "C:\\T",
                                                    "Other=1\r\nTemporary path=C:\\T\r\n"}),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                           // gtest accepts only letters, digits and underscores here, and the
                           // names must differ: "no root, TEMP" becomes "no_root__TEMP". Two rows
                           // that differ only in punctuation would collide.
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(DatabankTest, InitLogsItsTwoLinesWhenLoggingIsOn) {
  StartLog();
  InitWithTemp();
  const auto log = LogTexts();
  // Stops the test before the index below: with fewer than two entries, size() - 2 would wrap
  // round to a huge number.
  ASSERT_GE(log.size(), 2u);
  // Counted from the end, so entries logged earlier don't disturb the test. The text is compared
  // exactly, spelling included; it can change only together with the engine's.
  EXPECT_EQ(log[log.size() - 2],
            "Innitialized databank access with tempdir [C:\\TEMP], runpath [C:\\Prog]");
  EXPECT_EQ(log.back(), "   ");
}

TEST_F(DatabankTest, FailedInitialisationDoesNotStartAnotherOne) {
  Put("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
  fs.FailOn("OpenRead", "FileLoc");
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { db.InitDatabankAccess(); }, "OpenRead", "C:\\FileLoc"));
  // With the fault withdrawn, a second initialisation could succeed; the empty results below
  // therefore show that none was begun.
  fs.Clear();
  // Still initialising: no run path, and no second initialisation.
  EXPECT_EQ(db.ResolveDatabankPath("STATUS"), "STATUS");
  // Still empty although C:\FileLoc names C:\TEMP: the failed attempt took nothing over.
  EXPECT_EQ(db.DatabankTempDir(), "");
}

TEST_F(DatabankTest, ResolvesNames) {
  InitWithTemp();
  // The order of the rows counts, as one databank resolves them all. The repeated "abc" must give
  // the same path again, "ABC" right after it must keep its own case, and the empty name gives the
  // run path only because other names came before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Data\\Tovik.cfg", "C:\\Data\\Tovik.cfg"},
      {"STATUS", "C:\\Prog\\STATUS"},
      {"\\STATUS", "C:\\Prog\\\\STATUS"},  // run path first: doubled "\"
      {"\\x:y", "C:\\TEMP\\x:y"},          // has ":" and begins with "\": under the temp dir
      {"abc", "C:\\Prog\\abc"},
      {"abc", "C:\\Prog\\abc"},
      {"ABC", "C:\\Prog\\ABC"},
      {"", "C:\\Prog\\"},
      // A network path names its share's file wherever the program runs.
      {"\\\\server\\share\\fam\\a.txt", "\\\\server\\share\\fam\\a.txt"},
      {"//server/share/a.txt", "//server/share/a.txt"},
  };
  for (const auto& [name, path] : cases) {
    EXPECT_EQ(db.ResolveDatabankPath(name), path) << name;
  }
}

// A databank on a shared folder whose swap files go to a folder of this computer alone: the other
// computers would not see them. Told once a program run, naming the databank and what to set;
// nothing is told while the swap files lie on a shared folder too.
TEST_F(DatabankTest, ADatabankOnAShareWithLocalSwapFilesIsToldOnce) {
  struct Case {
    const char* what;
    const char* temp;  // "Temporary path"
    std::vector<const char*> rewritten;
    size_t told;
  };
  const Case cases[] = {
      {"local swap files", "C:\\TEMP", {"\\\\server\\fam\\a.txt", "\\\\server\\fam\\b.txt"}, 1},
      {"swap files on the share", "\\\\server\\fam\\TEMP", {"\\\\server\\fam\\a.txt"}, 0},
      {"a local databank", "C:\\TEMP", {"C:\\Data\\a.txt"}, 0},
  };
  for (const Case& c : cases) {
    // A new platform and databank for each row stand for a new program run; with a shared one, a
    // message told in an earlier row could silence a later one.
    tovik::testing::TestPlatform platform;
    platform.real_fs.CreateDirectories("\\\\server\\fam\\TEMP");
    platform.real_fs.CreateDirectories("C:\\TEMP");
    platform.real_fs.CreateDirectories("C:\\Data");
    platform.prefix.Write("C:\\FileLoc", std::string("Temporary path=") + c.temp + "\r\n");
    Databank bank(platform.real_fs, platform.clock, platform.env);
    std::vector<std::string> told;
    bank.SetReporter([&](const std::string& text) { told.push_back(text); });
    for (const char* name : c.rewritten) {
      // Creates the entry, so that the longer value next has something to replace. In the first
      // row this makes six writes to two databanks, and still one message.
      bank.Set(name, "k", "v");
      bank.Set(name, "k", "a longer value");  // a rewrite through the swap file
      bank.Set(name, "k", "v");
    }
    // Must end the test on a mismatch, since told[0] is read below.
    ASSERT_EQ(told.size(), c.told) << c.what;
    if (c.told > 0) {
      // The message names the databank that first gave rise to it, here a.txt and not b.txt.
      EXPECT_NE(told[0].find(c.rewritten[0]), std::string::npos) << told[0];
      EXPECT_NE(told[0].find("set \"Temporary path\" in C:\\FileLoc"), std::string::npos)
          << told[0];
    }
  }
}

// A program started from a network share: its folder there is where bare names lie (never
// under the temporary folder), and the files are really written on the share.
TEST_F(DatabankTest, AProgramOnAShareKeepsItsFilesOnTheShare) {
  tp.real_fs.CreateDirectories("\\\\Server\\Fam\\bin");
  // Set before initialisation, which takes the run path from it.
  tp.env.program_directory = "\\\\Server\\Fam\\bin";
  InitWithTemp();
  EXPECT_EQ(db.ResolveDatabankPath("STATUS"), "\\\\Server\\Fam\\bin\\STATUS");
  db.Set("\\\\server\\fam\\a.txt", "k", "v");
  db.Set("\\\\server\\fam\\a.txt", "k", "longer value");  // a whole rewrite, through the swap
  db.Set("STATUS", "s", "1");
  // Written as \\server\fam and read back in other cases: the spelling of server and share must
  // not lead to a second file.
  EXPECT_EQ(Get("\\\\SERVER\\FAM\\a.txt"), "k=longer value\r\n");
  EXPECT_EQ(Get("\\\\Server\\Fam\\bin\\STATUS"), "s=1\r\n");
  EXPECT_EQ(db.Query("\\\\Server\\Fam\\a.txt", "k"), "longer value");
}

TEST_F(DatabankTest, EmptyNameResolvesToEmptyUntilAnotherNameWasResolved) {
  EXPECT_EQ(db.ResolveDatabankPath(""), "");
  EXPECT_EQ(db.DatabankTempDir(), "");  // a memo hit initialises nothing
  // Needs the run path and so initialises; it also replaces the remembered empty name, which is
  // why the same question gets another answer next.
  EXPECT_EQ(db.ResolveDatabankPath("x"), "C:\\Prog\\x");
  EXPECT_EQ(db.ResolveDatabankPath(""), "C:\\Prog\\");
}

TEST_F(DatabankTest, ResolvingBeforeInitialisationInitialisesFirst) {
  tp.env.SetVar("TEMP", "C:\\TEMP");
  // No initialisation was asked for: resolving a name does all of it, including writing
  // C:\FileLoc.
  EXPECT_EQ(db.ResolveDatabankPath("STATUS"), "C:\\Prog\\STATUS");
  EXPECT_EQ(db.DatabankTempDir(), "C:\\TEMP");
  EXPECT_EQ(Get("C:\\FileLoc"), "Temporary path=C:\\TEMP\r\n");
}

TEST_F(DatabankTest, LogLinesCarryTheTimeStamp) {
  db.WriteDatabankLog("first");  // works without initialisation and without logging on
  // 13 * 3600 seconds is 13:00:00 exactly, so the stamp has no fraction. It is also earlier than
  // the first line's time: lines stay in the order written, whatever the clock says.
  tp.clock.SetSeconds(13 * 3600);
  db.WriteDatabankLog("whole second");
  EXPECT_EQ(Get(kLog),
            "12-31-2004 13:05:09.4375| first\r\n"
            "12-31-2004 13:00:00| whole second\r\n");
}

TEST_F(DatabankTest, LogLineNeverJoinsALastLineWithoutLineBreak) {
  Put(kLog, "written by another tool");
  // The missing line break is put in before the new line; the other tool's text stays as it was.
  db.WriteDatabankLog("x");
  EXPECT_EQ(Get(kLog), "written by another tool\r\n12-31-2004 13:05:09.4375| x\r\n");
}

// The flags give the files present before the trim and the argument passed to it; an absent text
// afterwards means the file must not exist.
struct TrimCase {
  bool log_exists, previous_exists, keep;
  std::optional<std::string> log_after, previous_after;
};

TEST_F(DatabankTest, TrimDatabankLogKeepsAtMostOnePreviousLog) {
  const std::string previous = std::string(kLog) + ".x";
  // With keep, the current log takes the previous one's place, and an old previous log goes even
  // when there is no current one (third row). Without keep, the current log is deleted and the
  // previous one stays untouched (fourth row).
  const std::vector<TrimCase> cases = {
      {true, true, true, std::nullopt, "current"},
      {true, false, true, std::nullopt, "current"},
      {false, true, true, std::nullopt, std::nullopt},
      {true, true, false, std::nullopt, "old"},
      {false, false, false, std::nullopt, std::nullopt},
  };
  for (const TrimCase& c : cases) {
    tovik::testing::TestPlatform fresh;
    Databank data(fresh.fs, fresh.clock, fresh.env);
    if (c.log_exists) fresh.prefix.Write(kLog, "current");
    if (c.previous_exists) fresh.prefix.Write(previous, "old");
    data.TrimDatabankLog(c.keep);
    // Trimming also switches logging on, even when there was no file to trim.
    EXPECT_TRUE(data.DatabankLogging());
    // Tells a missing file from an empty one, which a plain string could not.
    auto content = [&](const std::string& path) -> std::optional<std::string> {
      if (!fresh.prefix.Exists(path)) return std::nullopt;
      return fresh.prefix.Read(path);
    };
    EXPECT_EQ(content(kLog), c.log_after) << c.log_exists << c.previous_exists << c.keep;
    EXPECT_EQ(content(previous), c.previous_after) << c.log_exists << c.previous_exists << c.keep;
  }
}

TEST_F(DatabankTest, TrimDatabankLogThatCannotDeleteFailsAndLeavesLoggingOff) {
  Put(kLog, "current");
  // The fault is matched by part of the name, while the error must carry the full path.
  fs.FailOn("Remove", "Database_IO");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.TrimDatabankLog(false); }, "Remove",
                                        "C:\\Prog\\Database_IO.log"));
  // Logging is switched on only after the deletion has succeeded, so a failure leaves it as it
  // was.
  EXPECT_FALSE(db.DatabankLogging());
}

}  // namespace
}  // namespace qen::databank
