// The upkeep program over test platform services: its three ways to run and its failures.
#include "tools/upkeep/upkeep.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qen/databank.h>
#include "testing/test_platform.h"

namespace tovik::upkeep {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kStatus = "C:\\Temp\\STATUS";

class UpkeepTest : public ::testing::Test {
 protected:
  UpkeepTest() {
    tp.fs.CreateDirectories("C:\\Temp");
    tp.fs.CreateDirectories("C:\\Tools");
    tp.prefix.Write(qen::databank::kRootDatabank,
                    "Temporary path=C:\\Temp\r\nSTATUS=C:\\Temp\\STATUS\r\n");
    tp.env.program_directory = "C:\\Tools";
    tp.env.executable_name = "upkeep";
  }

  // Both streams are emptied first, so expectations see the last run only. Each call makes a new
  // program, and what carries over is held by the test platform.
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return UpkeepProgram(tp.platform, out, err).Run(args);
  }
  // A new Databank for each question makes the answer come from the file and not from anything an
  // earlier run had read. It goes through real_fs, not through tp.fs, where a test may have set a
  // failure.
  std::string Query(const std::string& key) {
    qen::databank::Databank fresh(tp.real_fs, tp.clock, tp.env);
    return fresh.Query(kStatus, key);
  }

  // An overgrown STATUS databank: a few live entries drowned in stale ones.
  std::string Overgrown() {
    std::string content = "Local ID=10.0.0.7\r\nTovik running=No\r\nPulse=1500\r\n";
    for (int i = 0; content.size() < 60000; ++i) {
      content += "Tovik running=Yes\r\nold entry " + std::to_string(i) + "\r\nGone" +
                 std::to_string(i % 50) + "=\r\nLOCAL ID = 1.1.1.1\r\n";
    }
    return content;
  }

  testing::TestPlatform tp;
  std::ostringstream out, err;
};

TEST_F(UpkeepTest, HelpAndWrongArguments) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_THAT(out.str(), HasSubstr("upkeep --install"));
  EXPECT_THAT(err.str(), IsEmpty());

  // An unknown word, or a known one with a word too many, matches no branch of Run, which returns
  // 1 before it opens a databank.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--instal"}, {"--install", "now"}, {"x"}}) {
    EXPECT_EQ(Run(args), 1);
    EXPECT_THAT(err.str(), HasSubstr("upkeep: unknown arguments"));
  }
  EXPECT_FALSE(tp.prefix.Exists(kStatus)) << "wrong arguments touch nothing";
}

TEST_F(UpkeepTest, InstallRecordsItsOwnPathAndNotRunningWithoutGuarding) {
  tp.prefix.Write(kStatus, Overgrown());
  EXPECT_EQ(Run({"--install"}), 0) << err.str();
  EXPECT_EQ(Query("Upkeep path"), "C:\\Tools\\upkeep.EXE");
  EXPECT_EQ(Query("Upkeep running"), "No");
  EXPECT_THAT(out.str(), HasSubstr("C:\\Tools\\upkeep.EXE"));
  EXPECT_THAT(tp.warnings.shown, IsEmpty());
  EXPECT_THAT(tp.processes.started, IsEmpty());
}

TEST_F(UpkeepTest, QuietMaintenanceSaysNothingAndAnEmptyRunSaysSo) {
  tp.prefix.Write(kStatus, "Local ID=10.0.0.7\r\n");
  ASSERT_EQ(Run({"--install"}), 0);
  out.str("");
  EXPECT_EQ(Run({"--quiet"}), 0) << err.str();
  EXPECT_THAT(out.str(), IsEmpty());
  EXPECT_EQ(Run({}), 0) << err.str();
  EXPECT_THAT(out.str(), HasSubstr("nothing to drop"));
}

TEST_F(UpkeepTest, MaintainShrinksTheDatabankAndEndsRegisteredAsNotRunning) {
  tp.prefix.Write(kStatus, Overgrown());
  ASSERT_EQ(Run({"--install"}), 0);
  out.str("");
  EXPECT_EQ(Run({}), 0) << err.str();
  // "upkeep: C:\Temp\STATUS: dropped N lines, X -> Y bytes" (GoogleTest's regular expressions
  // on Windows know no brackets: the parts are checked one by one).
  EXPECT_THAT(out.str(), StartsWith("upkeep: C:\\Temp\\STATUS: dropped "));
  EXPECT_THAT(out.str(), HasSubstr(" lines, "));
  EXPECT_THAT(out.str(), HasSubstr(" -> "));
  EXPECT_THAT(out.str(), EndsWith(" bytes\n"));
  EXPECT_THAT(err.str(), IsEmpty());

  const std::string after = tp.prefix.Read(kStatus);
  // From 60000 bytes or more, only the first line of each live key and upkeep's own entries may
  // remain.
  EXPECT_LT(after.size(), 300u);
  EXPECT_EQ(Query("Local ID"), "10.0.0.7");
  EXPECT_EQ(Query("Tovik running"), "No");
  EXPECT_EQ(Query("Pulse"), "1500");
  // A key with an empty value and a missing key both read as empty, so the size check above is
  // what shows that the stale lines went.
  EXPECT_EQ(Query("Gone7"), "");
  EXPECT_EQ(Query("Upkeep running"), "No");
  EXPECT_EQ(Query("Upkeep path"), "C:\\Tools\\upkeep.EXE");
  EXPECT_EQ(Query("Upkeep last login date"), "12-31-2004");
  EXPECT_GE(tp.clock.slept(), kMinimumRunSeconds) << "stays registered long enough to be seen";
  EXPECT_THAT(tp.warnings.shown, IsEmpty()) << "upkeep never guards against itself";
  EXPECT_THAT(tp.processes.started, IsEmpty());
}

TEST_F(UpkeepTest, AFailedShrinkStillEndsRegisteredAsNotRunning) {
  const std::string overgrown = Overgrown();
  tp.prefix.Write(kStatus, overgrown);
  // Compaction fails after upkeep has registered as running, so "No" below must come from the
  // error path of Maintain.
  tp.fs.FailOn("Rename", "DSP.");
  EXPECT_EQ(Run({}), 1);
  EXPECT_THAT(err.str(), HasSubstr("upkeep: "));
  EXPECT_EQ(Query("Upkeep running"), "No");
  EXPECT_GE(tp.prefix.Read(kStatus).size(), overgrown.size()) << "nothing lost";
}

}  // namespace
}  // namespace tovik::upkeep
