// qen's two front doors: batch mode's JSON protocol and the plain command line's exit statuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace tovik::cli {
namespace {

using Json = nlohmann::json;
using testing::RunChild;

// Each test runs the built program as a child process with its own temporary prefix. Files
// therefore last from one Run to the next within a test, while the program's memory lasts only for
// one Run.
class QenTest : public ::testing::Test {
 protected:
  testing::ChildResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{QEN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, input, {{"QEN_PREFIX", prefix_.host_dir()}});
  }

  // A batch whose lines all succeed ends with status 0; one with a failed line, with 1.
  std::vector<Json> Batch(const std::string& input, int exit_code = 0) {
    auto r = Run({"batch"}, input);
    // A wrong status is noted without stopping, so the caller still gets the answers to compare.
    EXPECT_EQ(r.exit_code, exit_code) << r.err;
    std::vector<Json> lines;
    size_t start = 0;
    while (start < r.out.size()) {
      // Relies on each answer, the last included, ending in a line feed: the next one starts just
      // past it.
      size_t end = r.out.find('\n', start);
      lines.push_back(Json::parse(r.out.substr(start, end - start)));
      start = end + 1;
    }
    return lines;
  }

  testing::TempPrefix prefix_;
};

TEST_F(QenTest, BadBatchLinesAreAnsweredAndTheBatchGoesOn) {
  struct Case {
    std::string line;
    std::string error_part;
  };
  // The cases go from broken JSON through wrong shape, name, count and type to values that fit the
  // type but not the range. 4294967296 is 2 to the 32nd and would become 0 if cut to 32 bits. The
  // row of 100000 brackets checks that deep nesting gets an answer instead of exhausting the
  // stack.
  const std::vector<Case> cases = {
      {"not json", "not valid JSON"},
      {"{\"op\": 1}", "JSON array"},
      {"[]", "JSON array"},
      {"[42]", "JSON array"},
      {"[\"NoSuchOperation\"]", "unknown operation: NoSuchOperation"},
      {"[\"KeyOfLine\"]", "KeyOfLine expects 1 argument (LINE), got 0"},
      {"[\"KeyOfLine\", 5]", "argument 1 (LINE) of KeyOfLine must be a string"},
      {"[\"Query\", \"C:\\\\x\", \"k\", \"extra\"]", "Query expects 2 arguments"},
      {"[\"TrimDatabankLog\", \"yes\"]", "must be a boolean"},
      {"[\"QueryByLineNumber\", \"C:\\\\x\", 1.5]", "must be a whole number"},
      {"[\"QueryByLineNumber\", \"C:\\\\x\", 4294967296]", "must be a whole number"},
      {"[\"KeyOfLine\", " + std::string(100000, '[') + std::string(100000, ']') + "]",
       "nested deeper than 64 levels"},
      {"[\"Set\", \"C:\\\\b.txt\\u0000.other\", \"k\", \"v\"]", "invalid name"},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  // A good line after all the bad ones shows that none of them ended the batch or upset the next
  // answer.
  input += "[\"KeyOfLine\", \" Alpha = 1\"]\n";
  const auto out = Batch(input, 1);
  // One answer per line, bad or good: 13 cases and the good line make 14. Without this check the
  // indexes below could run past the end.
  ASSERT_EQ(out.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(out[i]["ok"].get<bool>()) << cases[i].line;
    EXPECT_NE(out[i]["error"].get<std::string>().find(cases[i].error_part), std::string::npos)
        << cases[i].line << " -> " << out[i]["error"];
  }
  EXPECT_TRUE(out.back()["ok"].get<bool>());
  EXPECT_EQ(out.back()["result"], "Alpha");
  // The JSON escape puts a NUL inside the name; a C-style file call would stop there and create
  // C:\b.txt.
  EXPECT_FALSE(prefix_.Exists("C:\\b.txt")) << "the part before the NUL names no file";
  // The key comes back trimmed, but the argument keeps its leading space, because KeyOfLine does
  // not rewrite it.
  EXPECT_EQ(out.back()["args"], Json::array({" Alpha = 1"}));
}

TEST_F(QenTest, StateCarriesFromLineToLineAndTextsKeepTheirBytes) {
  // The first batch runs without the folder, so Set fails and the status is 1, yet all three lines
  // are answered.
  const auto out = Batch(
      "[\"Set\", \"C:\\\\data\\\\bank.txt\", \"greeting\", \"h\u00e9llo\"]\n"
      "[\"Query\", \"C:\\\\data\\\\bank.txt\", \"greeting\"]\n"
      "[\"FreeNumberedFileName\", \"C:\\\\data\"]\n",
      1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0]["ok"].get<bool>()) << "folder C:\\data does not exist yet: " << out[0];
  // Writing any file brings C:\data into being, which is all the second batch needs to succeed.
  prefix_.Write("C:\\data\\placeholder", "");
  const auto again = Batch(
      "[\"Set\", \"C:\\\\data\\\\bank.txt\", \"greeting\", \"h\u00e9llo\"]\n"
      "[\"Query\", \"C:\\\\data\\\\bank.txt\", \"greeting\"]\n"
      "[\"FreeNumberedFileName\", \"C:\\\\data\"]\n");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_TRUE(again[0]["ok"].get<bool>()) << again[0];
  EXPECT_EQ(again[1]["result"], "h\u00e9llo");
  // The é travels as UTF-8 in the JSON but is stored as the single byte E9, and the line ends in
  // CR LF.
  EXPECT_EQ(prefix_.Read("C:\\data\\bank.txt"), "greeting=h\xe9llo\r\n");
  EXPECT_EQ(again[2]["result"], "C:\\data\\1");
  // The argument comes back rewritten, with a backslash added to the folder, which shows that
  // in-out arguments reach the batch caller.
  EXPECT_EQ(again[2]["args"], Json::array({"C:\\data\\"}));
}

// Status 2 means that the words were wrong and no operation ran; 1 means that the operation ran
// and failed.
TEST_F(QenTest, CommandLineReportsUsageAndFailures) {
  auto usage = Run({"query", "only-one"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage: qen query NAME KEY"), std::string::npos) << usage.err;

  EXPECT_EQ(Run({"no-such-command"}).exit_code, 2);
  // The text abc is no whole number, so it counts as wrong usage, not as a failed query.
  EXPECT_EQ(Run({"query-by-line-number", "C:\\x", "abc"}).exit_code, 2);

  auto help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("qen batch"), std::string::npos);

  prefix_.Write("C:\\b.txt", "Alpha = 1\r\n");
  // ALPHA finds the key Alpha, so case does not matter, and the spaces around the equals sign are
  // in neither key nor value.
  auto query = Run({"query", "C:\\b.txt", "ALPHA"});
  EXPECT_EQ(query.exit_code, 0) << query.err;
  EXPECT_EQ(query.out, "1\n");

  auto missing_folder = Run({"set", "C:\\missing\\b.txt", "k", "v"});
  EXPECT_EQ(missing_folder.exit_code, 1);
  // The message has to name the full Windows path as typed, not just the folder that is missing.
  EXPECT_NE(missing_folder.err.find("C:\\missing\\b.txt"), std::string::npos) << missing_folder.err;
}

}  // namespace
}  // namespace tovik::cli
