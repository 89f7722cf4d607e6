// Serial lists, the serial cache, SerialFromKey and FreeNumberedFileName.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <qen/error.h>
#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

// Runs lists of entries whose keys are a base and a serial, such as Item1 and Item2, against files
// written as raw text, then checks the resulting file, the log or later answers. A list counts up
// from 1 and ends before its first gap, so adding, removing and searching must agree on where that
// gap is. The next free serial is cached and shared between calls, which is why several tests
// compare log lines or file system calls rather than results alone. The last tests cover reading a
// number out of a key and finding an unused numbered file name.
TEST_F(DatabankTest, NextFreeSerialFindsTheFirstGap) {
  InitWithTemp();
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"Item1=a\r\nItem2=b\r\nItem3=c\r\n", 4},
      {"Item1=a\r\nItem3=c\r\n", 2},
      {"other=1\r\n", 1},
      {"ITEM1=a\r\nitem2=b\r\n", 3},
  };
  // One databank object goes through all the contents with the same base, so the serial cached for
  // one content must not answer for the next: after 4 for the full list, the list without Item2
  // has to give 2.
  for (const auto& [content, next] : cases) {
    Put(kData, content);
    EXPECT_EQ(db.NextFreeSerial(kData, "Item"), next) << content;
  }
}

TEST_F(DatabankTest, BlankSerialValueCountsAsFreeAndIsRemoved) {
  InitWithTemp();
  Put(kData, "Item1=a\r\nItem2=\r\nItem3=c\r\n");
  // The search asks for Item1, then Item2, and a query that finds an empty value removes that
  // entry. A call that looks like a pure read can therefore rewrite the file.
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 2);
  EXPECT_EQ(Get(kData), "Item1=a\r\nItem3=c\r\n");
}

TEST_F(DatabankTest, NextFreeSerialOnAMissingDatabankIsOneAndCachesNothing) {
  InitWithTemp();
  EXPECT_EQ(db.NextFreeSerial("C:\\Data\\none.txt", "Item"), 1);
  EXPECT_FALSE(Has("C:\\Data\\none.txt"));
}

TEST_F(DatabankTest, SerialCacheAnswersTheNextSearch) {
  InitWithTemp();
  Put(kData, "Item1=a\r\nItem2=b\r\n");
  StartLog();
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 3);
  // The search logs its queries here, so an unchanged number of lines shows that the second answer
  // came from the serial cache.
  const size_t lines = LogTexts().size();
  const int stats = fs.calls("Stat");
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 3);
  EXPECT_EQ(LogTexts().size(), lines);     // no Query ran
  EXPECT_EQ(fs.calls("Stat") - stats, 1);  // existence and stamp in one query
  db.InvalidateDatabankCaches("item");     // the base key
  db.NextFreeSerial(kData, "Item");
  EXPECT_GT(LogTexts().size(), lines);
}

TEST_F(DatabankTest, AppendSerialTakesTheFollowingSerialFromTheCache) {
  InitWithTemp();
  Put(kData, "Item1=a\r\n");
  StartLog();
  db.AppendSerial(kData, "Item", "b");
  // The first append changed the file, so the cache must hold serial 3 together with the file's
  // new stamp; otherwise the second append would have to search again.
  ClearLog();
  db.AppendSerial(kData, "Item", "c");
  EXPECT_EQ(Get(kData), "Item1=a\r\nItem2=b\r\nItem3=c\r\n");
  const auto log = LogTexts();
  ASSERT_EQ(log.size(), 5u);  // its own line and Set's four: no Query searched
  EXPECT_EQ(log[0], "Database C:\\Data\\data.txt Append serial [Item] [c]");
  EXPECT_EQ(log[1], "Database C:\\Data\\data.txt serial 0 Set [Item3], [c]");
}

TEST_F(DatabankTest, AppendSerialCreatesTheDatabank) {
  InitWithTemp();
  db.AppendSerial(kData, "Item", "a");
  EXPECT_EQ(Get(kData), "Item1=a\r\n");
}

TEST_F(DatabankTest, AppendSerialOfABlankValueDoesNotSkipItsSerial) {
  InitWithTemp();
  Put(kData, "Item1=a\r\n");
  // A blank value leaves no entry at Item2, so the next serial must stay 2. Had it moved on to 3,
  // b would stand at Item3, behind a gap that ends the list.
  db.AppendSerial(kData, "Item", " ");
  db.AppendSerial(kData, "Item", "b");
  EXPECT_EQ(Get(kData), "Item1=a\r\nItem2=b\r\n");
}

TEST_F(DatabankTest, SimpleAddSerialWritesExactlyOneEntry) {
  InitWithTemp();
  Put(kData, "Item5=old\r\nother=1\r\nitem5=older\r\n");
  StartLog();
  db.SimpleAddSerial(kData, " Item ", "x", 5);
  // Both old entries with serial 5 go, whatever their letter case, and the new one stands at the
  // end. The key uses the trimmed base, while the log line keeps the blanks as given.
  EXPECT_EQ(Get(kData), "other=1\r\nItem5=x\r\n");
  EXPECT_EQ(LogTexts().back(),
            "Database C:\\Data\\data.txt serial 1 SimpleAddSerial [ Item ], [x]");
  db.SimpleAddSerial(kData, "Neg", "y", -3);
  EXPECT_EQ(db.Query(kData, "Neg-3"), "y");
}

TEST_F(DatabankTest, SimpleAddSerialKeepsEverythingInOneLine) {
  InitWithTemp();
  // The last line has no line break, so the append must add one first, or the text would run
  // together as a=1Item1=x.
  Put(kData, "a=1");
  // The value is cut at its first line break; the rest would otherwise become an entry of its own
  // with the key evil.
  db.SimpleAddSerial(kData, "Item", "x\r\nevil=1", 1);
  // Lines split at their first equals sign, so It=em2=y would read back as key It with value
  // em2=y.
  db.SimpleAddSerial(kData, "It=em", "y", 2);  // would shift the key: refused
  EXPECT_EQ(Get(kData), "a=1\r\nItem1=x\r\n");
}

TEST_F(DatabankTest, RemoveSerialMovesTheLastValueIntoTheGap) {
  InitWithTemp();
  Put(kData, "Item1=a\r\nItem2=b\r\nItem3=c\r\n");
  // a is held by Item1 and the last serial is 3, so c moves to Item1 and Item3 goes, leaving
  // serials 1 and 2 without a gap.
  db.RemoveSerial(kData, "Item", "a");
  EXPECT_EQ(db.Query(kData, "Item1"), "c");
  EXPECT_EQ(db.Query(kData, "Item2"), "b");
  EXPECT_EQ(db.Query(kData, "Item3"), "");
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 3);
  // Values match in any letter case. Item2 is the last serial, so nothing has to move.
  db.RemoveSerial(kData, "Item", "B");  // the last one itself
  EXPECT_EQ(db.Query(kData, "Item1"), "c");
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 2);
  db.RemoveSerial(kData, "Item", "c");  // the only one
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 1);
  db.RemoveSerial(kData, "Item", "c");  // an empty list
  EXPECT_EQ(db.NextFreeSerial(kData, "Item"), 1);
}

TEST_F(DatabankTest, RemoveSerialOfAValueNotInTheListChangesNothing) {
  InitWithTemp();
  const std::vector<std::string> contents = {
      "Item1=a\r\n",                          // one value, another one named
      "Item1=a\r\nItem2=b\r\n",               // several
      "Item1=a\r\nItem2=b\r\nMyItem7=z\r\n",  // held by a key that only contains the base
      "Item1=a\r\nItem2=b\r\nItem4=z\r\n",    // held beyond the list's first gap
  };
  for (const std::string& content : contents) {
    Put(kData, content);
    // Starts each content with empty caches, so that nothing remembered from the previous one can
    // decide the result.
    db.ResetDatabankCaches();
    db.RemoveSerial(kData, "Item", "z");
    // Comparing the whole file also catches a last value moved or dropped without a match, such as
    // Item2=b lost while looking for z.
    EXPECT_EQ(Get(kData), content);
  }
}

TEST_F(DatabankTest, RemoveSerialFindsTheListKeyBehindAnotherMatch) {
  InitWithTemp();
  Put(kData, "Item1=z\r\nItem2=b\r\nMyItem7=z\r\n");
  // Two entries hold z, but only Item1 is the base followed by a serial. b moves there from Item2,
  // and MyItem7 keeps its value.
  db.RemoveSerial(kData, "Item", "z");
  EXPECT_EQ(db.Query(kData, "Item1"), "b");
  EXPECT_EQ(db.Query(kData, "Item2"), "");
  EXPECT_EQ(db.Query(kData, "MyItem7"), "z");
}

TEST_F(DatabankTest, RemoveAllSerialsDropsEveryKeyThatContainsTheBase) {
  InitWithTemp();
  Put(kData, "Item1=a\r\nOther=1\r\nItem2=b\r\n\r\nMyItem5=c\r\nplain line\r\nITEMCOUNT=2\r\n");
  StartLog();
  db.RemoveAllSerials(kData, " item ");
  // The match is wider than a list: MyItem5 and ITEMCOUNT go too, since their keys contain the
  // base in some letter case. Lines without a key stay, blank ones included.
  EXPECT_EQ(Get(kData), "Other=1\r\n\r\nplain line\r\n");
  EXPECT_FALSE(Has("C:\\TEMP\\DSP.Data.data.txt.TMP"));
  const auto log = LogTexts();
  // With fewer than two lines, the unsigned size minus 2 would wrap around and index far outside
  // the log.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Database C:\\Data\\data.txt serial 1 RemoveAllSerials [ item ]");
  EXPECT_EQ(log.back(), "Swap serial 2 RemoveAllSerials");
}

TEST_F(DatabankTest, RemoveAllSerialsOnEmptyAndMissingDatabanks) {
  InitWithTemp();
  Put(kData, "");
  db.RemoveAllSerials(kData, "Item");
  EXPECT_EQ(Get(kData), "");
  EXPECT_TRUE(Has(kData));
  EXPECT_FALSE(Has("C:\\TEMP\\DSP.Data.data.txt.TMP"));
  StartLog();
  db.RemoveAllSerials("C:\\Data\\none.txt", "Item");
  EXPECT_FALSE(Has("C:\\Data\\none.txt"));
  EXPECT_EQ(LogTexts().back(),
            "Database C:\\Data\\none.txt serial 0 RemoveAllSerials [Item] DATABANK NOT FOUND!!");
}

TEST_F(DatabankTest, RemoveAllSerialsWithABlankBaseRemovesNothing) {
  InitWithTemp();
  Put(kData, "Item1=a\r\nOther=1\r\n");
  // The blank base trims to an empty string, which every key contains; without a special case the
  // call would empty the databank.
  db.RemoveAllSerials(kData, "  ");
  EXPECT_EQ(Get(kData), "Item1=a\r\nOther=1\r\n");
}

TEST_F(DatabankTest, RemoveAllSerialsIsAGuardedRewrite) {
  InitWithTemp();
  const std::string content = "Item1=a\r\nOther=1\r\n";
  Put(kData, content);
  // This fails the move of the databank itself, before anything has changed.
  fs.FailOn("Rename", "data.txt");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.RemoveAllSerials(kData, "Item"); }, "Rename",
                                        "C:\\Data\\data.txt"));
  EXPECT_EQ(Get(kData), content);
  fs.Clear();
  // A failure after the move puts the content back.
  fs.FailOn("Write", "data.txt.new-");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.RemoveAllSerials(kData, "Item"); }, "Write",
                                        "C:\\Data\\data.txt.new-*"));
  EXPECT_EQ(Get(kData), content);
  fs.Clear();
  // Lines another program adds after the move stay.
  fs.before = [this, done = false](const std::string& op, const std::string& path,
                                   const std::string&) mutable {
    // The hook runs just before the new file is put in place, while the databank's path is vacant,
    // so late=1 creates a file there. The flag keeps this to one time, even if the rename is tried
    // again.
    if (op == "Rename" && path.starts_with(std::string(kData) + ".new-") && !done) {
      Put(kData, "late=1\r\n");
      done = true;
    }
  };
  db.RemoveAllSerials(kData, "Item");
  EXPECT_EQ(Get(kData), "Other=1\r\nlate=1\r\n");
}

TEST(DatabankSerials, SerialFromKey) {
  // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. &H marks hexadecimal: 1F
  // is 16 + 15 = 31. A key without a number gives 0.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"Item12", 12}, {"Item 7", 7},
      {"Item-3", -3}, {"Item", 0},
      {"", 0},        {"Item2.5", 2},
      {"Item3.5", 4}, {"Item&H1F", 31},
      {"Zebra@", 0},  {"Item2147483647", 2147483647}};
  for (const auto& [text, serial] : cases) EXPECT_EQ(Databank::SerialFromKey(text), serial) << text;
  // One above the largest int32_t: the call throws rather than wrap to a negative serial.
  EXPECT_THROW(Databank::SerialFromKey("Item2147483648"), std::out_of_range);
  EXPECT_THROW(Databank::SerialFromKey("Item-99999999999"), std::out_of_range);
  // The exponent is read as part of the number; stopping at the E would give 1.
  EXPECT_THROW(Databank::SerialFromKey("Item1E999"), std::out_of_range);
}

TEST_F(DatabankTest, FreeNumberedFileName) {
  Put("C:\\Files\\1", "");
  Put("C:\\Files\\2", "");
  std::string folder = "C:\\Files";
  EXPECT_EQ(db.FreeNumberedFileName(folder), "C:\\Files\\3");
  EXPECT_EQ(folder, "C:\\Files\\");
  // The folder string now ends in the backslash that the first call added, and no second one may
  // follow. The answer is 3 again because the call only names a file and creates none.
  EXPECT_EQ(db.FreeNumberedFileName(folder), "C:\\Files\\3");
  EXPECT_EQ(folder, "C:\\Files\\");
  EXPECT_FALSE(Has("C:\\Files\\3"));
}

// A mount that answers every name as taken (some FUSE file systems do): no free number is
// found, and the call says so instead of counting on for ever.
TEST_F(DatabankTest, FreeNumberedFileNameOnAFileSystemWhereEveryNameExists) {
  struct EveryNameTaken : platform::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    // Counts the lookups, so the search has to give up by itself within 10,000,000 of them.
    int64_t looks = 0;
    std::optional<platform::FileInfo> Stat(const std::string& path) override {
      // Stops a search that no longer ends (a failure, not a hung test).
      if (++looks > 10'000'000) throw std::logic_error("still counting");
      if (path.starts_with("C:\\Files\\")) return platform::FileInfo{};
      return ForwardingFileSystem::Stat(path);
    }
  };
  EveryNameTaken taken(tp.real_fs);
  Databank over(taken, tp.clock, tp.env);
  std::string folder = "C:\\Files";
  // The failure names the folder, with its added backslash, since there is no file name to report.
  EXPECT_TRUE(tovik::testing::FailsWith([&] { over.FreeNumberedFileName(folder); },
                                        "FreeNumberedFileName", "C:\\Files\\"));
}

}  // namespace
}  // namespace qen::databank
