// Shrinking the STATUS databank without changing what any key reads.
#include "status/status_compactor.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qen/error.h>
#include "status/tests/status_fixture.h"

namespace qen::status {
namespace {

class CompactorTest : public StatusTest {
 protected:
  void SetUp() override { WriteRoot(); }

  // What Query answers for the key in a databank holding the content, asked by a program that
  // has read nothing before (each key on its own copy: a Query may rewrite the file).
  std::string Answer(const std::string& content, const std::string& key) {
    const std::string copy = "C:\\Temp\\copy";
    tp.prefix.Write(copy, content);
    return QueryFresh(copy, key);
  }

  StatusCompactor compactor{data, tp.fs};
};

TEST_F(CompactorTest, KeepsTheFirstEntryOfEveryKeyThatReadsAValue) {
  struct Case {
    std::string before, after;
  };
  const std::vector<Case> cases = {
      // Later entries of a key never count, whatever their letter case.
      {"Alpha = 1\r\nbeta=two = 2\r\nALPHA=3\r\n", "Alpha = 1\r\nbeta=two = 2\r\n"},
      // A blank first entry makes the key absent, so its later entries go as well.
      {"a=\r\na=2\r\nb=1\r\n", "b=1\r\n"},
      {"a=   \r\nb=1\r\n A =2\r\n", "b=1\r\n"},
      // Lines without "=" go; an entry with a blank key still answers a key of blanks.
      {"junk line\r\n\r\n   \r\n=orphan\r\n  =second\r\nk=v\r\n", "=orphan\r\nk=v\r\n"},
      // A tab belongs to the key.
      {"\tkey=1\r\nkey=2\r\n", "\tkey=1\r\nkey=2\r\n"},
      // Lines ended otherwise than with CR LF are written back with CR LF.
      {"a=1\nb=2\na=3\rc=4", "a=1\r\nb=2\r\nc=4\r\n"},
      {"only junk\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    WriteStatus(c.before);
    const CompactionResult result = compactor.Compact(kStatus);
    EXPECT_EQ(ReadStatus(), c.after);
    EXPECT_EQ(result.rewritten, c.before != c.after);
    EXPECT_EQ(result.bytes_before, static_cast<int64_t>(c.before.size()));
    EXPECT_EQ(result.bytes_after, static_cast<int64_t>(c.after.size()));
    EXPECT_FALSE(tp.prefix.Exists("C:\\Temp\\DSP.Temp.STATUS.TMP")) << "swap file removed";
  }
}

TEST_F(CompactorTest, LeavesACompactDatabankAndAMissingOneAlone) {
  WriteStatus("a=1\r\nb = 2\r\n");
  const auto stamp = tp.fs.Stat(kStatus)->stamp;
  EXPECT_FALSE(compactor.Compact(kStatus).rewritten);
  EXPECT_EQ(tp.fs.Stat(kStatus)->stamp, stamp);

  EXPECT_FALSE(compactor.Compact("C:\\Temp\\none").rewritten);
  EXPECT_FALSE(tp.prefix.Exists("C:\\Temp\\none"));
}

TEST_F(CompactorTest, EveryKeyReadsTheSameBeforeAndAfter) {
  const std::vector<std::string> keys = {"a", "A", " a ", "b", "B b", "c", "\tc", "key"};
  const std::vector<std::string> values = {"1", "", "   ", " x ", "y = z", "Yes", "=", "two words"};
  const std::vector<std::string> junk = {
      "", "   ", "no equals here", "=", "=orphan", " = also orphan", "\t"};
  const std::vector<std::string> probes = {"a", "A",   "b b", "B B", "c",      "\tc",
                                           "C", "key", " ",   "  ",  "missing"};
  std::mt19937 random(20041231);
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  for (int round = 0; round < 40; ++round) {
    std::string content;
    const int lines = std::uniform_int_distribution<int>(0, 25)(random);
    for (int i = 0; i < lines; ++i) {
      if (random() % 4 == 0) {
        content += pick(junk);
      } else {
        content += pick(keys) + (random() % 2 ? "=" : " = ") + pick(values);
      }
      content += random() % 5 == 0 ? "\n" : "\r\n";
    }
    SCOPED_TRACE(content);
    std::vector<std::string> before;
    for (const std::string& key : probes) before.push_back(Answer(content, key));

    WriteStatus(content);
    compactor.Compact(kStatus);
    const std::string compacted = ReadStatus();
    EXPECT_LE(compacted.size(), content.size() + lines);  // CR added to lone LF at most
    for (size_t k = 0; k < probes.size(); ++k) {
      EXPECT_EQ(Answer(compacted, probes[k]), before[k]) << "key [" << probes[k] << "]";
    }
  }
}

TEST_F(CompactorTest, WaitsForAnotherRewriteThroughTheSwapFile) {
  // A swap file that nobody removes: the engine's allocation removes it after its wait.
  tp.prefix.Write("C:\\Temp\\DSP.Temp.STATUS.TMP", "someone else's rewrite");
  WriteStatus("a=1\r\na=2\r\n");
  compactor.Compact(kStatus);
  EXPECT_GT(clock.slept(), 7.0);
  EXPECT_EQ(ReadStatus(), "a=1\r\n");
  EXPECT_FALSE(tp.prefix.Exists("C:\\Temp\\DSP.Temp.STATUS.TMP"));
}

TEST_F(CompactorTest, AFailedRewritePutsThePreviousContentBack) {
  const std::string content = "a=1\r\na=2\r\njunk\r\n";
  // Before the move (the new file), and after it (writing the new content, reading the old one
  // once the compactor's own look has read it).
  for (const std::string operation : {"CreateNew", "Write", "Read"}) {
    SCOPED_TRACE(operation);
    WriteStatus(content);
    tp.fs.FailOn(operation, kStatus, operation == "Read" ? 2 : 0);
    EXPECT_TRUE(tovik::testing::FailsWith(
        [&] { compactor.Compact(kStatus); }, operation,
        operation == "Read" ? std::string(kStatus) : std::string(kStatus) + ".new-*"));
    tp.fs.Clear();
    EXPECT_EQ(ReadStatus(), content);
    EXPECT_FALSE(tp.prefix.Exists("C:\\Temp\\DSP.Temp.STATUS.TMP"));
  }
}

}  // namespace
}  // namespace qen::status
