// The shared log writer, the interface log switch, the temporary directory and name resolution.
#include <string>
#include <vector>

#include <qen/error.h>
#include "interface/tests/interface_fixture.h"

namespace qen::interface_files::tests {
namespace {

using SharedLogTest = InterfaceTest;

// Checks exact bytes in log files and exact resolved paths, on a test platform whose clock,
// environment and file system the tests control. The parts lean on each other: resolving a name
// the memo does not hold initialises the temporary directory first, and with logging on that
// initialisation writes to the log itself. The order of calls inside a test therefore matters.
// State also carries over between the cases of a table, unless a loop deletes the file or builds a
// new platform.
TEST_F(SharedLogTest, LogLineIsTimeStampBarAndTextWithTheFractionOfTheSecond) {
  struct Case {
    double seconds;
    std::string text;
    std::string line;
  };
  // Seconds count from midnight: 13 * 3600 + 5 * 60 + 9.4375 is 47109.4375, hence 13:05:09.4375.
  // The fractions are exact in binary (0.4375 is 7/16, 0.0078125 is 1/128), so no rounding digits
  // appear. A whole second prints no point.
  const std::vector<Case> cases = {
      {13 * 3600 + 5 * 60 + 9.4375, "hello", "12-31-2004 13:05:09.4375| hello\r\n"},
      {13 * 3600 + 5 * 60 + 9, "whole", "12-31-2004 13:05:09| whole\r\n"},
      {7 * 3600 + 0.5, "", "12-31-2004 07:00:00.5| \r\n"},
      {59.0078125, "   ", "12-31-2004 00:00:59.0078125|    \r\n"},
      {10.25, "two\r\nlines", "12-31-2004 00:00:10.25| two\r\nlines\r\n"},
  };
  for (const Case& c : cases) {
    p.clock.SetSeconds(c.seconds);
    // WriteLog appends, so a line left by the previous case would come before the expected one.
    Delete("C:\\Prog\\STATUS.log");
    files.WriteLog("STATUS.log", c.text);
    EXPECT_EQ(Read("C:\\Prog\\STATUS.log"), c.line) << c.seconds;
  }
}

TEST_F(SharedLogTest, LinesAreAppended) {
  files.WriteLog("STATUS.log", "one");
  files.WriteLog("STATUS.log", "two");
  // Both lines carry the same stamp because the clock is not moved between the calls.
  EXPECT_EQ(Read("C:\\Prog\\STATUS.log"), kStamp + "one\r\n" + kStamp + "two\r\n");
}

TEST_F(SharedLogTest, LogNameBecomesAPath) {
  struct Case {
    std::string program_directory, log_name, path;
  };
  const std::vector<Case> cases = {
      {"C:\\Prog", "STATUS.log", "C:\\Prog\\STATUS.log"},
      {"C:\\Prog", "C:\\Logs\\a.txt", "C:\\Logs\\a.txt"},
      {"C:\\Prog", "plain", "C:\\Prog\\plain.log"},
      {"C:\\Prog", "C:\\Logs\\plain", "C:\\Logs\\plain.log"},
      // A dot anywhere, in the directory too, keeps ".log" off.
      {"C:\\Prog.d", "plain", "C:\\Prog.d\\plain"},
  };
  // WriteLog does not create a missing folder, so these must stand before the loop.
  p.real_fs.CreateDirectories("C:\\Logs");
  p.real_fs.CreateDirectories("C:\\Prog.d");
  // Nothing is deleted between cases; each has a path of its own, so each file holds one line.
  for (const Case& c : cases) {
    p.env.program_directory = c.program_directory;
    files.WriteLog(c.log_name, "x");
    EXPECT_EQ(Read(c.path), kStamp + "x\r\n") << c.log_name;
  }
}

TEST_F(SharedLogTest, LogThatCannotBeOpenedFailsTheCaller) {
  EXPECT_TRUE(tovik::testing::FailsWith([&] { files.WriteLog("C:\\missing\\a.log", "x"); },
                                        "OpenAppend", "C:\\missing\\a.log"));
}

TEST_F(SharedLogTest, TrimKeepsOneEarlierGenerationOrNone) {
  const std::string log = "C:\\Prog\\VMR_use.log";
  const std::string old = "C:\\Prog\\VMR_use.log.x";
  EXPECT_FALSE(files.InterfaceLogging());

  Write(log, "current");
  Write(old, "older");
  // The call switches logging on whatever its argument; true moves the current log over the .x,
  // replacing "older".
  files.TrimInterfaceLog(true);
  EXPECT_TRUE(files.InterfaceLogging());
  EXPECT_FALSE(p.prefix.Exists(log));
  EXPECT_EQ(Read(old), "current");

  files.TrimInterfaceLog(true);  // nothing written in between: the .x goes too
  EXPECT_FALSE(p.prefix.Exists(log));
  EXPECT_FALSE(p.prefix.Exists(old));

  Write(log, "current");
  Write(old, "older");
  // With false the current log is deleted outright and the .x is left alone.
  files.TrimInterfaceLog(false);
  EXPECT_FALSE(p.prefix.Exists(log));
  EXPECT_EQ(Read(old), "older");
}

TEST_F(SharedLogTest, TemporaryDirectoryComesFromTheRootDatabankFirst) {
  // Set so that a wrong order would show: with the environment asked first, the result would be
  // C:\Qen.
  p.env.SetVar("QEN", "C:\\Qen");
  files.InitInterfaceAccess();
  EXPECT_EQ(files.InterfaceTempDir(), "C:\\TEMP");
  EXPECT_EQ(Read("C:\\FileLoc"), "Temporary path=C:\\TEMP\r\n");
}

TEST_F(SharedLogTest, TemporaryDirectoryFallsBackAndIsWrittenBack) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string dir;
  };
  // Each case pits a source against the next one in rank: QEN, TEMP, TMP, then the program
  // directory.
  const std::vector<Case> cases = {
      {{{"QEN", "C:\\Qen"}, {"TEMP", "C:\\Temp1"}}, "C:\\Qen"},
      {{{"TEMP", "C:\\Temp1"}, {"TMP", "C:\\Tmp2"}}, "C:\\Temp1"},
      {{{"TMP", "C:\\Tmp2"}}, "C:\\Tmp2"},
      {{}, "C:\\Prog"},
  };
  for (const Case& c : cases) {
    // Initialisation writes its answer to C:\FileLoc, where the next case would find it, so each
    // case needs a fresh platform.
    tovik::testing::TestPlatform q;
    for (const auto& [name, value] : c.vars) q.env.SetVar(name, value);
    databank::Databank d(q.fs, q.clock, q.env);
    InterfaceFiles f(d, q.fs, q.clock, q.env);
    f.InitInterfaceAccess();
    EXPECT_EQ(f.InterfaceTempDir(), c.dir);
    EXPECT_EQ(q.prefix.Read("C:\\FileLoc"), "Temporary path=" + c.dir + "\r\n");
  }
}

TEST_F(SharedLogTest, InitialisationLogsWhenLoggingIsOn) {
  // Must precede the initialisation, whose message is otherwise not logged.
  files.TrimInterfaceLog(false);
  files.InitInterfaceAccess();
  EXPECT_EQ(Read("C:\\Prog\\VMR_use.log"),
            kStamp + "Innitialized interface file access with tempdir [C:\\TEMP]\r\n" + kStamp +
                "   \r\n");
}

TEST_F(SharedLogTest, ResolvingPlacesNamesAsTheFamilyDoes) {
  struct Case {
    std::string name, path;
  };
  // The program directory is joined with a backslash of its own, so \a.POF ends up with two; the
  // temporary directory goes straight in front, so \C:x keeps one.
  const std::vector<Case> cases = {
      {"Tovik.interface.POF", "C:\\Prog\\Tovik.interface.POF"},
      {"D:\\Q\\a.POF", "D:\\Q\\a.POF"},
      {"\\a.POF", "C:\\Prog\\\\a.POF"},  // the program directory wins over the temporary one
      {"\\C:x", "C:\\TEMP\\C:x"},
      {"\\\\server\\share\\q.POF", "\\\\server\\share\\q.POF"},  // a network path as it is
  };
  for (const Case& c : cases) EXPECT_EQ(files.ResolveInterfacePath(c.name), c.path) << c.name;
}

TEST_F(SharedLogTest, ResolvingKeepsAOneNameMemo) {
  EXPECT_EQ(files.ResolveInterfacePath(""), "");  // the memo starts with the empty name
  // The memo answered before any initialisation was needed.
  EXPECT_TRUE(files.InterfaceTempDir().empty());
  EXPECT_EQ(files.ResolveInterfacePath("a.POF"), "C:\\Prog\\a.POF");
  EXPECT_EQ(files.InterfaceTempDir(), "C:\\TEMP");  // first use initialised
  // Makes a memo hit visible: a path worked out anew would start with C:\Other.
  p.env.program_directory = "C:\\Other";
  EXPECT_EQ(files.ResolveInterfacePath("a.POF"), "C:\\Prog\\a.POF");  // from the memo
  // The memo compares names by exact case, so A.POF is resolved afresh and replaces a.POF.
  EXPECT_EQ(files.ResolveInterfacePath("A.POF"), "C:\\Other\\A.POF");
  // The empty name has left the memo by now, so it resolves like a relative name.
  EXPECT_EQ(files.ResolveInterfacePath(""), "C:\\Other\\");
}

// With logging on, the first resolution initialises, and the initialisation logs through the
// same memo: the memo must still pair each name with its own path.
TEST_F(SharedLogTest, LoggingDuringTheFirstResolutionKeepsTheMemoConsistent) {
  files.TrimInterfaceLog(false);
  std::string queue = "C:\\q\\a.POF";
  files.WriteEntry(queue, "hello");
  EXPECT_EQ(Read(queue), kHeader + kCrLf + "hello\r\n");
  const std::string log = Read("C:\\Prog\\VMR_use.log");
  EXPECT_NE(log.find("Innitialized interface file access"), std::string::npos) << log;
  EXPECT_NE(log.find("Wrote down (C:\\q\\a.POF, 1):"), std::string::npos) << log;
  // A memo that paired the log's name with the queue's path would show here.
  EXPECT_EQ(files.ResolveInterfacePath("C:\\Prog\\VMR_use.log"), "C:\\Prog\\VMR_use.log");
}

TEST_F(SharedLogTest, FailedInitialisationIsTriedAgainLater) {
  p.fs.FailOn("Stat", "FileLoc");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { files.ResolveInterfacePath("C:\\q\\a.POF"); }, "Stat",
                                        "C:\\FileLoc"));
  // The directory stays empty after the failure, so a later call still sees the initialisation as
  // due.
  EXPECT_TRUE(files.InterfaceTempDir().empty());
  p.fs.Clear();
  // Another name than before, so that the memo cannot answer in place of a second try.
  files.ResolveInterfacePath("C:\\q\\b.POF");
  EXPECT_EQ(files.InterfaceTempDir(), "C:\\TEMP");
}

}  // namespace
}  // namespace qen::interface_files::tests
