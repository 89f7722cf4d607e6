// Lookups by value, by line number and the line count, with the line and line-count caches.
#include <string>
#include <tuple>
#include <vector>

#include <qen/error.h>
#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

// Each test writes the whole databank text with Put, asks the shared db object, and compares the
// answer with what the raw text should give. Caching shows from outside in two ways: the number of
// OpenRead calls on the fixture's file system, and the log, where a line answered from the cache
// is worded differently and a cached count writes nothing. StartLog therefore comes after the
// setup whose output a test does not want to see. Caches outlive a single lookup, so tests that
// need a fresh read reset or invalidate them first.
TEST_F(DatabankTest, FindEntryTakesTheLastValueThatContainsTheText) {
  InitWithTemp();
  Put(kData, "A=1\r\nB=alpha\r\nno equals ALP\r\n\r\nC=Alpha\r\nD=\r\n");
  // Case and outer spaces of the text do not matter: "ALP" and " alpha " both pass over B and end
  // at C. The line without an equals sign is no candidate. Empty text matches C but not D, whose
  // value is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ALP", "C"}, {"1", "A"}, {"z", ""}, {" alpha ", "C"}, {"", "C"}};
  for (const auto& [text, key] : cases) EXPECT_EQ(db.FindEntry(kData, text), key) << text;
}

TEST_F(DatabankTest, FindEntryWhoseLastMatchHasNoKeyGivesEmpty) {
  InitWithTemp();
  Put(kData, "A=red\r\n=red\r\n");
  // The search does not fall back to A, the earlier match that has a key.
  EXPECT_EQ(db.FindEntry(kData, "red"), "");
}

TEST_F(DatabankTest, FindEntryLogsItsLine) {
  InitWithTemp();
  Put(kData, "A=1\r\n");
  StartLog();
  // The text is matched trimmed but logged as given, hence "[ 1]" in the expected line.
  db.FindEntry(kData, " 1");
  db.FindEntry("", "x");
  db.FindEntry("C:\\Data\\none.txt", "x");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Database C:\\Data\\data.txt serial 1 FindEntry [ 1] ==>> [A]",
                            "Database  serial 0 FindEntry [x] ==>> []",
                            "Database C:\\Data\\none.txt serial 0 FindEntry [x] ==>> []"}));
}

TEST_F(DatabankTest, FindSerialAndItsNumber) {
  InitWithTemp();
  Put(kData, "Item1=red\r\nItem2=blue\r\nplain red\r\n\r\nMyItem3=red\r\n=red\r\nItem12=big\r\n");
  StartLog();
  // The base matches inside a key and without regard to case, so the later MyItem3 wins over
  // Item1; the keyless "=red" after it does not count.
  EXPECT_EQ(db.FindSerial(kData, "item", " RED "), "MyItem3");
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "Database C:\\Data\\data.txt serial 1 FindSerial ==>> [MyItem3]"});
  // The number is what remains of the found key once as many characters as the base has are cut
  // from its front: Item12 less four gives 12. No match and no number both give 0.
  const std::vector<std::tuple<std::string, std::string, int32_t>> cases = {
      {"Item", "blue", 2},
      {"Item", "green", 0},
      {"Item", "BIG", 12},
      {"Item", "red", 0},  // MyItem3 minus four characters: "em3", no number
      {"MyItem", "red", 3}};
  for (const auto& [base, value, number] : cases) {
    EXPECT_EQ(db.FindSerialNumber(kData, base, value), number) << base << " " << value;
  }
}

TEST_F(DatabankTest, FindSerialNumberOutsideThe32BitRangeFails) {
  InitWithTemp();
  Put(kData, "Item99999999999=huge\r\nItem-2147483648=low\r\n");
  EXPECT_THROW(db.FindSerialNumber(kData, "Item", "huge"), std::out_of_range);
  // The lowest 32-bit value is still accepted, sign included. It is written as a subtraction
  // because 2147483648 does not fit a 32-bit int literal.
  EXPECT_EQ(db.FindSerialNumber(kData, "Item", "low"), -2147483647 - 1);
}

TEST_F(DatabankTest, LookupsOnEmptyOrMissingDatabanks) {
  InitWithTemp();
  Put(kData, "");
  // An empty file, a missing one, a folder and an empty name all count as a databank without
  // entries, not as an error.
  for (const std::string& name : {std::string(kData), std::string("C:\\Data\\none.txt"),
                                  std::string("C:\\Data\\"), std::string()}) {
    EXPECT_EQ(db.FindEntry(name, "x"), "") << name;
    EXPECT_EQ(db.FindSerial(name, "x", "y"), "") << name;
    EXPECT_EQ(db.FindSerialNumber(name, "x", "y"), 0) << name;
    EXPECT_EQ(db.QueryByLineNumber(name, 1), DatabankEntry{}) << name;
    EXPECT_EQ(db.NumberOfLines(name), 0) << name;
  }
  // Looking something up must not create the file.
  EXPECT_FALSE(Has("C:\\Data\\none.txt"));
}

TEST_F(DatabankTest, QueryByLineNumberCountsEveryLine) {
  InitWithTemp();
  Put(kData, "X = 5\r\n\r\nY=7\r\nno equals\r\n");
  // Blank lines and lines without an equals sign take a number too, so Y is at 3, but they give an
  // empty entry, as do numbers outside the file.
  const std::vector<std::pair<int32_t, DatabankEntry>> cases = {
      {1, {"X", "5"}}, {2, {}}, {3, {"Y", "7"}}, {4, {}}, {5, {}}, {0, {}}, {-1, {}}};
  for (const auto& [line, entry] : cases)
    EXPECT_EQ(db.QueryByLineNumber(kData, line), entry) << line;
}

TEST_F(DatabankTest, QueryByLineNumberWorksOnLfAndUnterminatedFiles) {
  InitWithTemp();
  // The three lines end in a lone LF, a lone CR and nothing at all; each still counts as one.
  Put(kData, "a=1\nb=2\rc=3");
  EXPECT_EQ(db.QueryByLineNumber(kData, 3), (DatabankEntry{"c", "3"}));
  EXPECT_EQ(db.NumberOfLines(kData), 3);
}

TEST_F(DatabankTest, QueryByLineNumberLogsAndAnswersFromItsCache) {
  InitWithTemp();
  Put(kData, "X = 5\r\nY=7\r\n");
  StartLog();
  EXPECT_EQ(db.QueryByLineNumber(kData, 1), (DatabankEntry{"X", "5"}));
  EXPECT_EQ(db.QueryByLineNumber(kData, 1), (DatabankEntry{"X", "5"}));
  // A line past the end is cached like a found one, so the second request for 9 is answered
  // without a new search.
  EXPECT_EQ(db.QueryByLineNumber(kData, 9), DatabankEntry{});
  EXPECT_EQ(db.QueryByLineNumber(kData, 9), DatabankEntry{});
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "Database C:\\Data\\data.txt serial 1 QueryByLineNumber [1] ==>> [X=5]",
                "Database C:\\Data\\data.txt Query by linenumber [1] ==>> DeCached [X = 5]",
                "Database C:\\Data\\data.txt serial 1 QueryByLineNumber [9] ==>> [=]",
                "Database C:\\Data\\data.txt Query by linenumber [9] ==>> DeCached [ = ]"}));
}

class LineCacheTest : public DatabankTest {
 protected:
  // Returns how many file openings the lookups cost: 0 means that the cache answered them all. The
  // entries themselves are dropped.
  int Reads(const std::vector<int32_t>& lines) {
    const int before = fs.calls("OpenRead");
    for (int32_t line : lines) db.QueryByLineNumber(kData, line);
    return fs.calls("OpenRead") - before;
  }
};

TEST_F(LineCacheTest, RotatesThroughThreeSlots) {
  InitWithTemp();
  Put(kData, "a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
  EXPECT_EQ(Reads({1, 2, 3}), 3);
  EXPECT_EQ(Reads({1, 2, 3}), 0);
  EXPECT_EQ(Reads({1, 2, 3, 4}), 1);
  EXPECT_EQ(Reads({1, 2, 3, 4}), 4);  // each slot replaced before it is asked for again
}

TEST_F(LineCacheTest, ChangedFileIsReadAgain) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  EXPECT_EQ(Reads({1}), 1);
  // The test drops no cache here, so the old entry must not be served for the new content.
  Put(kData, "a=22\r\n");
  EXPECT_EQ(db.QueryByLineNumber(kData, 1), (DatabankEntry{"a", "22"}));
}

TEST_F(LineCacheTest, NamesCompareExactlyAndInvalidationReachesBothCaches) {
  InitWithTemp();
  Put(kData, "a=1\r\nb=2\r\n");
  EXPECT_EQ(Reads({1}), 1);
  // The same file under another spelling gives the right entry and leaves the one cached for kData
  // in place.
  EXPECT_EQ(db.QueryByLineNumber("c:\\data\\data.txt", 1), (DatabankEntry{"a", "1"}));
  EXPECT_EQ(Reads({1}), 0);
  // The key is matched trimmed and without regard to case, so " A " drops the entry of a.
  db.InvalidateDatabankCaches(" A ");  // the cached entry's key
  EXPECT_EQ(Reads({1}), 1);
  // Fills the count cache, so that the invalidation by name has something to drop in both.
  EXPECT_EQ(db.NumberOfLines(kData), 2);
  db.InvalidateDatabankCaches(kData);  // the name as given
  const int before = fs.calls("OpenRead");
  EXPECT_EQ(db.NumberOfLines(kData), 2);
  EXPECT_EQ(Reads({1}), 1);
  // One opening for the count and one for the line: neither survived the invalidation.
  EXPECT_EQ(fs.calls("OpenRead") - before, 2);
  db.ResetDatabankCaches();
  EXPECT_EQ(Reads({1}), 1);
}

TEST_F(DatabankTest, NumberOfLines) {
  InitWithTemp();
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"a=1\r\nb\r\nc=3\r\n", 3},
      {"a=1\r\nb\r\nc=3\r\n\r\n", 3},  // an empty last line does not
                                       // count
      {"a=1\r\nb\r\nc=3", 3},
      {"a=1\nb\n\nc=3\n", 4},
      {"\r\n", 0},
      {"x", 1},
  };
  for (const auto& [content, count] : cases) {
    Put(kData, content);
    // Every case reuses the same name, so a count kept from the previous content must not answer
    // for this one.
    db.ResetDatabankCaches();
    EXPECT_EQ(db.NumberOfLines(kData), count) << content;
  }
}

TEST_F(DatabankTest, NumberOfLinesLogsOnceAndComesFromTheWalkToTheEnd) {
  InitWithTemp();
  Put(kData, "X = 5\r\n\r\nY=7\r\n");
  EXPECT_EQ(db.QueryByLineNumber(kData, 4), DatabankEntry{});  // leaves the count 3 behind
  StartLog();
  const int reads = fs.calls("OpenRead");
  EXPECT_EQ(db.NumberOfLines(kData), 3);
  EXPECT_EQ(fs.calls("OpenRead"), reads);
  EXPECT_FALSE(Has(kLog));  // a hit logs nothing
  // Forces a real count, which does log, so the log ends up with exactly one line.
  db.ResetDatabankCaches();
  EXPECT_EQ(db.NumberOfLines(kData), 3);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "Database C:\\Data\\data.txt serial 1(number of lines) ==>> [3]"});
}

TEST_F(DatabankTest, LookupThatCannotReadFails) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  // The file exists but cannot be opened. Unlike a missing databank, this must reach the caller as
  // an error, not as an empty answer.
  fs.FailOn("OpenRead", "data.txt");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.FindEntry(kData, "1"); }, "OpenRead",
                                        "C:\\Data\\data.txt"));
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.QueryByLineNumber(kData, 1); }, "OpenRead",
                                        "C:\\Data\\data.txt"));
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.NumberOfLines(kData); }, "OpenRead",
                                        "C:\\Data\\data.txt"));
  fs.Clear();
  // Taken after the failures are lifted, so the one extra opening belongs to the count below.
  const int reads = fs.calls("OpenRead");
  EXPECT_EQ(db.NumberOfLines(kData), 1);  // nothing was cached for the failures
  EXPECT_EQ(fs.calls("OpenRead"), reads + 1);
}

}  // namespace
}  // namespace qen::databank
