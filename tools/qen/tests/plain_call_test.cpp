// What a person at a shell learns from qen: the exit status, standard output and the message on
// standard error, for the everyday mistakes and misfortunes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace tovik::cli {
namespace {

// Runs the real qen program as a child process over a temporary prefix and compares what it
// returns with a table of expected results. A row gives the arguments and the expected outcome,
// and Check turns it into one run, so rows share nothing but the files in the prefix. The fixture
// is built anew for every test and starts with one databank holding a single key. Tests that write
// read the file back at the end, so a call that reports correctly but stores the wrong thing fails
// too.
struct Case {
  std::string what;
  std::vector<std::string> args;
  std::string input;  // standard input (batch)
  int exit_code;
  // nullopt skips the comparison, while "" demands that nothing was printed.
  std::optional<std::string> out;  // exact standard output, when it matters
  std::string err_part;            // a part of standard error ("" : nothing on it)
};

class PlainCallTest : public ::testing::Test {
 protected:
  PlainCallTest() {
    prefix.Write("C:\\Data\\bank.txt", "greeting=hello\r\n");
    // Messages show a path in both forms, as in "C:\Data\bank.txt (host path)". Rows that expect a
    // file there end right after this folder, since the file's own name follows; the row about the
    // folder itself can expect the closing bracket.
    data_host = prefix.Host("C:\\Data");
  }

  // Uses EXPECT throughout, so one failing row does not hide the rows after it; c.what tells them
  // apart in the output.
  void Check(const Case& c) {
    std::vector<std::string> argv{QEN_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = testing::RunChild(argv, c.input, {{"QEN_PREFIX", prefix.host_dir()}});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.err;
    if (c.out) {
      EXPECT_EQ(r.out, *c.out) << c.what;
    }
    // Searching for "" succeeds in any string, so an empty err_part needs its own branch to insist
    // on a silent standard error.
    if (c.err_part.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.what << "\n" << r.err;
    }
  }

  testing::TempPrefix prefix;
  std::string data_host;
};

TEST_F(PlainCallTest, ExitStatusAndMessagesTellWhatHappened) {
  const std::string bank = "C:\\Data\\bank.txt";
  // Exit status 0 means done, 1 refused or failed, 2 an unknown command. Status and message are
  // independent: the drive-relative path succeeds with a hint, removing an absent key succeeds
  // silently, and the cut value fails although its first line was stored. Batch rows expect an
  // empty standard error, because batch reports failures in its answers on standard output.
  const std::vector<Case> cases = {
      {"a key that is there", {"query", bank, "GREETING"}, "", 0, "hello\n", ""},
      {"a missing key",
       {"query", bank, "nokey"},
       "",
       1,
       "",
       "no key nokey in C:\\Data\\bank.txt (" + data_host},
      {"a missing databank",
       {"query", "C:\\Data\\none.txt", "k"},
       "",
       1,
       "",
       "databank C:\\Data\\none.txt (" + data_host},
      {"a folder as databank",
       {"query", "C:\\Data", "k"},
       "",
       1,
       "",
       "C:\\Data (" + data_host + ") is a folder, not a databank"},
      {"a missing folder",
       {"set", "C:\\Nowhere\\x.txt", "k", "v"},
       "",
       1,
       "",
       "folder C:\\Nowhere ("},
      {"an unmapped drive",
       {"set", "D:\\x.txt", "k", "v"},
       "",
       1,
       "",
       "drive D: is not mapped: create the "},
      {"a key holding \"=\"", {"set", bank, "a=b", "v"}, "", 1, "", "holds \"=\""},
      {"a blank key", {"set", bank, " ", "v"}, "", 1, "", "a blank key is no key"},
      {"a blank name", {"set", " ", "k", "v"}, "", 1, "", "a blank NAME"},
      {"a value cut at its line break",
       {"set", bank, "cut", "first\nsecond"},
       "",
       1,
       "",
       "only \"first\" was written"},
      {"removing a key that is not there", {"remove-entry", bank, "nokey"}, "", 0, "", ""},
      {"a drive-relative path",
       {"set", "C:rel.txt", "k", "v"},
       "",
       0,
       "",
       "write the path in single quotes"},
      {"the batch name on the command line", {"Query", bank, "greeting"}, "", 0, "hello\n", ""},
      {"an unknown operation", {"no-such-thing"}, "", 2, "", "unknown command: no-such-thing"},
      {"a batch line that is no JSON", {"batch"}, "[\"Query\",\n", 1, std::nullopt, ""},
      {"a batch with a failing line",
       {"batch"},
       "[\"query\", \"C:\\\\Data\\\\bank.txt\", \"greeting\"]\n[\"Nope\"]\n"
       "[\"is-running\", \"Nobody\"]\n",
       1,
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) Check(c);
  // Of all the rows aimed at this databank only "cut" leaves a trace: "first\nsecond" was stored
  // as "first". The keys "a=b" and " " were refused before anything was written.
  EXPECT_EQ(prefix.Read(bank), "greeting=hello\r\ncut=first\r\n");
}

// A network path names a share mapped in the prefix, never a file beside the program; an
// unmapped share names the link to make.
TEST_F(PlainCallTest, NetworkPathsReachTheirShare) {
  prefix.Write("\\\\Server\\Fam\\bank.txt", "greeting=hello\r\n");
  // The share was created as \\Server\Fam; the rows spell it in lower and upper case to show that
  // case does not matter. Expected messages stop where the host path would begin.
  const Case cases[] = {
      {"a mapped share", {"query", "\\\\server\\fam\\bank.txt", "greeting"}, "", 0, "hello\n", ""},
      {"a set on a mapped share", {"set", "\\\\SERVER\\FAM\\bank.txt", "k", "v"}, "", 0, "", ""},
      {"an unmapped share",
       {"set", "\\\\nas\\none\\x.txt", "k", "v"},
       "",
       1,
       "",
       "share \\\\nas\\none is not mapped: create the link "},
      {"a missing folder on a share",
       {"set", "\\\\server\\fam\\nowhere\\x.txt", "k", "v"},
       "",
       1,
       "",
       "folder \\\\server\\fam\\nowhere ("},
  };
  for (const Case& c : cases) Check(c);
  // The new line stands behind the old one, so the upper-case spelling reached the same file and
  // not a second one.
  EXPECT_EQ(prefix.Read("\\\\Server\\Fam\\bank.txt"), "greeting=hello\r\nk=v\r\n");
}

TEST_F(PlainCallTest, BatchAnswersEveryLineInAnySpellingAndSaysWhereJsonBreaks) {
  // The middle line breaks off after its comma; the line behind it must still be answered.
  const auto r = testing::RunChild({QEN_PATH, "batch"},
                                   "[\"query\", \"C:\\\\Data\\\\bank.txt\", \"greeting\"]\n"
                                   "[\"Query\",\n"
                                   "[\"KEY-OF-LINE\", \"a = 1\"]\n",
                                   {{"QEN_PREFIX", prefix.host_dir()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.out,
      "{\"args\":[\"C:\\\\Data\\\\bank.txt\",\"greeting\"],\"ok\":true,\"result\":\"hello\"}\n"
      "{\"error\":\"not valid JSON: parse error at line 1, column 10: syntax error while "
      "parsing value - unexpected end of input; expected '[', '{', or a literal\","
      "\"ok\":false}\n"
      "{\"args\":[\"a = 1\"],\"ok\":true,\"result\":\"a\"}\n");
}

// A Linux path names the same file as its Windows form (through Z:, or the drive it lies in).
TEST_F(PlainCallTest, LinuxPathNamesTheSameFile) {
  const std::string host = prefix.Host("C:\\Data\\linux.txt");
  // The empty check comes first because front() needs at least one character.
  if (host.empty() || host.front() != '/') GTEST_SKIP() << "no Linux paths here";
  const auto set =
      testing::RunChild({QEN_PATH, "set", host, "k", "v"}, "", {{"QEN_PREFIX", prefix.host_dir()}});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  // The file did not exist before the call, so finding it under its Windows name proves that both
  // paths lead to one place.
  EXPECT_EQ(prefix.Read("C:\\Data\\linux.txt"), "k=v\r\n");
  const auto query =
      testing::RunChild({QEN_PATH, "query", host, "K"}, "", {{"QEN_PREFIX", prefix.host_dir()}});
  EXPECT_EQ(query.out, "v\n");
}

}  // namespace
}  // namespace tovik::cli
