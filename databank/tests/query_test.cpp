// Query: the file format, the read and write caches, and cache maintenance.
#include <string>
#include <utility>
#include <vector>

#include <qen/error.h>
#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

// The same databank with the line ends of several tools: CR LF, LF alone, CR alone, and the
// last line without its line break.
std::string Sample(const std::string& eol, bool last_terminated) {
  const std::vector<std::string> lines = {"no equals here",
                                          "",
                                          "Alpha = 1",
                                          "  ",
                                          "beta=two = 2",
                                          "ALPHA=3",
                                          "=orphan",
                                          "tab\t=x",
                                          "spaced   =   padded value  ",
                                          "last=end"};
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || last_terminated) text += eol;
  }
  return text;
}

class QueryFormatTest : public DatabankTest,
                        public ::testing::WithParamInterface<std::pair<std::string, bool>> {};

TEST_P(QueryFormatTest, ReadsEntriesWhateverTheLineEnds) {
  InitWithTemp();
  Put(kData, Sample(GetParam().first, GetParam().second));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alpha", "1"},         // first match, any letter case
      {" BETA ", "two = 2"},  // value keeps its inner "=" and blanks
      {"  ", "orphan"},       // a key of blanks matches the blank key part
      {"tab", ""},            // tabs are not trimmed ...
      {"tab\t", "x"},         // ... so the key part is "tab\t"
      {"spaced", "padded value"},
      {"last", "end"},
      {"gamma", ""},
      {"no equals here", ""},  // lines without "=" are no entries
  };
  for (const auto& [key, value] : cases)
    EXPECT_EQ(db.Query(kData, key), value) << "[" << key << "]";
  EXPECT_EQ(Get(kData), Sample(GetParam().first, GetParam().second));  // reading wrote nothing
}

INSTANTIATE_TEST_SUITE_P(LineEnds, QueryFormatTest,
                         ::testing::Values(std::pair{"\r\n", true}, std::pair{"\n", true},
                                           std::pair{"\r", true}, std::pair{"\r\n", false},
                                           std::pair{"\n", false}));

TEST_F(DatabankTest, QueryOfAnEmptyValueRemovesTheEntry) {
  InitWithTemp();
  Put(kData, "a=1\r\ndelta=\r\nb=2\r\ndelta=late\r\n");
  StartLog();
  EXPECT_EQ(db.Query(kData, "delta"), "");
  EXPECT_EQ(Get(kData), "a=1\r\nb=2\r\n");
  const std::string name = kData;
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "Database " + name + " serial 0 RemoveEntry [delta]",
                "Database [" + name + "] ==>> allocated swap [C:\\TEMP\\DSP.Data.data.txt.TMP]",
                "Database " + name + " serial 1 Set [delta], []",
                " Methods: Removing. Doesn't fit in or is empty (using standard method). ",
                " Swap serial 2 Set", " Bytes inscribed 0",
                "Database " + name + " serial 1 Query [delta] ==>> []"}));
  // The slots stored afterwards carry the rewritten file's stamp: the next query is answered
  // from the cache.
  ClearLog();
  EXPECT_EQ(db.Query(kData, "delta"), "");
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{"Database " + name +
                                     " Query [delta] ==>> DeCached from write cache []"});
}

TEST_F(DatabankTest, QueryWithoutNameOrKeyTouchesNoFile) {
  InitWithTemp();
  const int stats = fs.calls("Stat");
  EXPECT_EQ(db.Query("", "a"), "");
  EXPECT_EQ(db.Query(kData, ""), "");
  EXPECT_EQ(fs.calls("Stat"), stats);
}

TEST_F(DatabankTest, QueryOfAMissingDatabankLogsAndCreatesNothing) {
  InitWithTemp();
  StartLog();
  EXPECT_EQ(db.Query(" C:\\Data\\none.txt ", " k "), "");
  EXPECT_FALSE(Has("C:\\Data\\none.txt"));
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{
                "Database C:\\Data\\none.txt serial  Query [k] ==>> DATABANK NOT FOUND!!"});
}

TEST_F(DatabankTest, QueryOfAnEmptyFileLogsAndCachesNothing) {
  InitWithTemp();
  Put(kData, "");
  StartLog();
  EXPECT_EQ(db.Query(kData, "a"), "");
  EXPECT_EQ(db.Query(kData, "a"), "");
  EXPECT_FALSE(Has(kLog));  // no line at all
}

TEST_F(DatabankTest, QueryLogsItsAnswerFromTheFileAndFromTheCaches) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  StartLog();
  EXPECT_EQ(db.Query(kData, " a "), "1");
  EXPECT_EQ(db.Query(kData, "a"), "1");
  db.Set(kData, "b", "2");
  ClearLog();
  EXPECT_EQ(db.Query(kData, "b"), "2");
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"Database C:\\Data\\data.txt Query [b] ==>> DeCached from "
                                      "write cache [2]"}));
  ClearLog();
  EXPECT_EQ(db.Query(kData, "a"), "1");  // the file changed by Set: read again
  EXPECT_EQ(db.Query(kData, "a"), "1");
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "Database C:\\Data\\data.txt serial 1 Query [a] ==>> [1]",
                "Database C:\\Data\\data.txt Query [a] ==>> DeCached from read cache [1]"}));
}

TEST_F(DatabankTest, CacheHitCostsOneFileSystemQuery) {
  InitWithTemp();
  Put(kData, "a=1\r\nb=2\r\nc=3\r\n");
  db.Query(kData, "a");
  db.Query(kData, "b");
  db.Set(kData, "d", "4");
  db.Query(kData, "c");  // read cache now holds a (stale), b (stale), c
  // The query after a read expects the file to have changed again and opens it at once, taking
  // the stamp from the open file; the hit it finds ends that, and later hits stat the path.
  for (int i = 0; i < 3; ++i) {
    const int stats = fs.calls("Stat");
    const int opens = fs.calls("OpenRead");
    const int reads = fs.calls("Read");
    EXPECT_EQ(db.Query(kData, "c"), "3");
    EXPECT_EQ(fs.calls("Stat") - stats, 1) << i;
    EXPECT_EQ(fs.calls("OpenRead") - opens, i == 0 ? 1 : 0) << i;
    EXPECT_EQ(fs.calls("Read"), reads) << i;
  }
}

// How many queries of a sequence read the file rather than answer from a cache (the log says
// "DeCached" for those).
class CacheRotationTest : public DatabankTest {
 protected:
  int Reads(const std::vector<std::string>& keys) {
    StartLog();
    ClearLog();
    for (const std::string& key : keys) db.Query(kData, key);
    int reads = 0;
    for (const std::string& line : LogTexts()) {
      if (line.find("DeCached") == std::string::npos) ++reads;
    }
    return reads;
  }
};

TEST_F(CacheRotationTest, ThreeSlotsAnswerThreeKeysButNotFour) {
  InitWithTemp();
  Put(kData, "k1=1\r\nk2=2\r\nk3=3\r\nk4=4\r\n");
  EXPECT_EQ(Reads({"k1", "k2", "k3"}), 3);
  EXPECT_EQ(Reads({"k1", "k2", "k3"}), 0);
  EXPECT_EQ(Reads({"k4", "k1"}), 2);  // k4 replaced k1's slot
  EXPECT_EQ(Reads({"k1", "k4"}), 0);
  EXPECT_EQ(Reads({"Foo", "FOO"}), 2);  // keys compare with their letter case in the cache
  EXPECT_EQ(Reads({"k1", "Foo", "FOO"}), 0);
}

TEST_F(CacheRotationTest, ChangeByAnotherProgramIsSeen) {
  InitWithTemp();
  Put(kData, "k=1\r\n");
  EXPECT_EQ(db.Query(kData, "k"), "1");
  Put(kData, "k=1\r\nlater=2\r\n");
  EXPECT_EQ(Reads({"k"}), 1);
  EXPECT_EQ(db.Query(kData, "later"), "2");
}

TEST_F(CacheRotationTest, ResetAndInvalidateEmptySlots) {
  InitWithTemp();
  Put(kData, "k1=1\r\nk2=2\r\n");
  EXPECT_EQ(Reads({"k1", "k2"}), 2);
  db.ResetDatabankCaches();
  EXPECT_EQ(Reads({"k1", "k2"}), 2);
  db.InvalidateDatabankCaches("  K1 ");  // by key, trimmed, any letter case
  EXPECT_EQ(Reads({"k1", "k2"}), 1);
  db.InvalidateDatabankCaches("c:\\data\\DATA.TXT");  // by resolved path
  EXPECT_EQ(Reads({"k1", "k2"}), 2);
  db.InvalidateDatabankCaches("data.txt");  // neither a path nor a key of a slot
  EXPECT_EQ(Reads({"k1", "k2"}), 0);
}

TEST_F(CacheRotationTest, WriteCacheIsInvalidatedByKey) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  db.Set(kData, "b", "2");
  db.InvalidateDatabankCaches("B");
  EXPECT_EQ(Reads({"b"}), 1);
}

TEST_F(DatabankTest, QueryOfADatabankMovedAsideAfterItsTestWaitsForTheRewrite) {
  InitWithTemp();
  Put(kData, "k=1\r\n");
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  fs.before = [this, swap, moved = false](const std::string& op, const std::string& path,
                                          const std::string&) mutable {
    if (op == "OpenRead" && path == kData && !moved) {
      tp.real_fs.Rename(kData, swap);  // another rewrite begins ...
      moved = true;
    }
    if (op == "Inspect" && path == swap && tp.clock.slept() > 0.1 && Has(swap)) {
      Put(kData, "k=2\r\n");  // ... and ends
      tp.real_fs.Remove(swap);
    }
  };
  StartLog();
  EXPECT_EQ(db.Query(kData, "k"), "2");
  EXPECT_LT(tp.clock.slept(), 1.0);
  EXPECT_EQ(LogTexts().back(), "Database C:\\Data\\data.txt serial 1 Query [k] ==>> [2]");
}

TEST_F(DatabankTest, QueryOfADatabankCreatedAnewMeanwhileReadsIt) {
  InitWithTemp();
  Put(kData, "k=1\r\n");
  fs.before = [this, moved = false](const std::string& op, const std::string& path,
                                    const std::string&) mutable {
    if (op == "OpenRead" && path == kData && !moved) {
      tp.real_fs.Rename(kData, "C:\\TEMP\\DSP.Data.data.txt.TMP");
      moved = true;
    } else if (op == "Stat" && path == kData && moved && !Has(kData)) {
      Put(kData, "k=2\r\n");  // copied back by the time the engine looks again
    }
  };
  EXPECT_EQ(db.Query(kData, "k"), "2");
}

TEST_F(DatabankTest, QueryThatCannotReadFailsAndCachesNothing) {
  InitWithTemp();
  Put(kData, "k=1\r\n");
  fs.FailOn("OpenRead", "data.txt");
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { db.Query(kData, "k"); }, "OpenRead", "C:\\Data\\data.txt"));
  fs.Clear();
  const int reads = fs.calls("OpenRead");
  EXPECT_EQ(db.Query(kData, "k"), "1");
  EXPECT_EQ(fs.calls("OpenRead"), reads + 1);
}

// On a shared folder mounted through FUSE (bindfs, sshfs), an opened file that another
// computer's mount moved away can no longer be told through the opening, though it still reads.
// The path is asked instead. Before, a Query answered "no databank" and a Set failed ("Stat
// ... No such file or directory"), and the test bed's readers and writers died of it.
TEST_F(DatabankTest, AnOpenedFileThatCanNoLongerBeToldIsLookedUpByItsPath) {
  InitWithTemp();
  Put(kData, "k=1\r\nn=22\r\n");
  EXPECT_EQ(db.Query(kData, "k"), "1");
  Put(kData, "k=2\r\nn=22\r\n");  // changed by another program: the next Query opens it at once
  EXPECT_EQ(db.Query(kData, "k"), "2");
  Put(kData, "k=3\r\nn=22\r\n");
  fs.opened_stamps_lost = 1;
  EXPECT_EQ(db.Query(kData, "k"), "3");
  EXPECT_EQ(fs.opened_stamps_lost, 0);
  // A Set of the same length, through the file it opened to search.
  fs.opened_stamps_lost = 1;
  db.Set(kData, "n", "33");
  EXPECT_EQ(fs.opened_stamps_lost, 0);
  EXPECT_EQ(Get(kData), "k=3\r\nn=33\r\n");
  // An append, none of whose openings can be told any more: written, once.
  fs.opened_stamps_lost = 100;
  db.Set(kData, "new", "1");
  fs.opened_stamps_lost = 0;
  EXPECT_EQ(Get(kData), "k=3\r\nn=33\r\nnew=1\r\n");
}

TEST(DatabankLines, KeyOfLineAndValueOfLine) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {" key = value ", "key", "value"},
      {"a=b=c", "a", "b=c"},
      {"=x", "", "x"},
      {"x=", "x", ""},
      {" no equals ", "", "no equals"},
      {"\tk\t=\tv\t", "\tk\t", "\tv\t"},
  };
  for (const auto& [line, key, value] : cases) {
    EXPECT_EQ(Databank::KeyOfLine(line), key) << line;
    EXPECT_EQ(Databank::ValueOfLine(line), value) << line;
  }
}

}  // namespace
}  // namespace qen::databank
