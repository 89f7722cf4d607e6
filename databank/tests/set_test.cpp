// Set: its three methods with their log lines, the write cache, files written by other tools,
// and the guarded rewrite under failures and other programs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qen/error.h>
#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

constexpr const char* kSwap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
constexpr const char* kStandard = "Doesn't fit in or is empty (using standard method). ";

struct SetCase {
  const char* what;
  std::optional<std::string> before;  // none: no databank file
  std::string key, value;
  std::optional<std::string> after;
  std::string note;
  std::string logged_value;
  int bytes = 0;
  int serial_a = 0, serial_b = 0;
};

// Named by what it is in test names, not by its bytes (which hold addresses).
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class SetMethodTest : public DatabankTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetMethodTest, WritesAndLogsItsMethod) {
  const SetCase& c = GetParam();
  InitWithTemp();
  if (c.before) Put(kData, *c.before);
  StartLog();
  db.Set(kData, c.key, c.value);
  if (c.after) {
    EXPECT_EQ(Get(kData), *c.after);
  } else {
    EXPECT_FALSE(Has(kData));
  }
  EXPECT_FALSE(Has(kSwap));
  const auto log = LogTexts();
  ASSERT_GE(log.size(), 4u);
  const std::vector<std::string> last(log.end() - 4, log.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      "Database " + std::string(kData) + " serial " + std::to_string(c.serial_a) +
                          " Set [" + c.key + "], [" + c.logged_value + "]",
                      " Methods: " + c.note, " Swap serial " + std::to_string(c.serial_b) + " Set",
                      " Bytes inscribed " + std::to_string(c.bytes)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetMethodTest,
    ::testing::Values(
        SetCase{"append", "a=1\r\n", "b", "2", "a=1\r\nb=2\r\n", "Appending. ", "2"},
        SetCase{"append_as_passed", "a=1\r\n", " b ", " 2 ", "a=1\r\n b = 2 \r\n", "Appending. ",
                " 2 "},
        SetCase{"create", std::nullopt, "count", "5", "count=5\r\n", "Appending. ", "5"},
        SetCase{"inscribe_padded", "x=1\r\ncount=abcdef\r\n", "count", "xyz",
                "x=1\r\ncount=xyz   \r\n",
                "Overwriting existant. Inscribing. String enlarged (to 6 bytes). ", "xyz   ", 6},
        SetCase{"inscribe_one_byte", "count=abc\r\n", "count", "abd", "count=abd\r\n",
                "Overwriting existant. Inscribing. ", "abd", 1},
        SetCase{"inscribe_after_blanks", "  count=abcdef\r\n", "COUNT", "xyz", "  count=xyz   \r\n",
                "Overwriting existant. Inscribing. String enlarged (to 6 bytes). ", "xyz   ", 6},
        SetCase{"standard_when_longer", "other=1\r\ncount=ab\r\nz=9\r\n", "count", "abc",
                "other=1\r\nz=9\r\ncount=abc\r\n",
                std::string("Overwriting existant. ") + kStandard, "abc", 0, 1, 2},
        SetCase{"already_recorded", "count=abc\r\n", "count", "ABC", "count=abc\r\n",
                " Value already recorded. Aborting write.", "ABC"},
        SetCase{"remove",
                "x=1\r\n\r\ncount=1\r\n=orphan\r\nfoo=\r\nplain line\r\nCOUNT = 2\r\n  \r\n",
                "count", "", "x=1\r\nplain line\r\n", std::string("Removing. ") + kStandard, "", 0,
                1, 2},
        // Only the key's own entries go: not a longer key, a key with more words, or a shorter
        // one; blanks around the key and the "=" do not keep an entry.
        SetCase{"standard_keeps_look_alikes",
                "counter=1\r\n count =2\r\ncount x=3\r\ncoun=4\r\nCount=ab\r\ncount\r\n", "count",
                "abcdef", "counter=1\r\ncount x=3\r\ncoun=4\r\ncount\r\ncount=abcdef\r\n",
                std::string("Overwriting existant. ") + kStandard, "abcdef", 0, 1, 2},
        SetCase{"remove_blanks", "count=1\r\nx=1\r\n", "count", "   ", "x=1\r\n",
                std::string("Removing. ") + kStandard, "   ", 0, 1, 2},
        SetCase{"remove_missing_databank", std::nullopt, "count", "", std::nullopt,
                std::string("Removing. ") + kStandard, ""},
        SetCase{"remove_from_empty_file", "", "count", "", "",
                std::string("Removing. ") + kStandard, "", 0, 1, 2},
        // Files written by other tools: their real line ends are used, nothing joins.
        SetCase{"append_after_unterminated_line", "a=1", "b", "2", "a=1\r\nb=2\r\n", "Appending. ",
                "2"},
        SetCase{"append_after_lf_line", "a=1\n", "b", "2", "a=1\nb=2\r\n", "Appending. ", "2"},
        SetCase{"inscribe_lf_file", "a=1\nkey=old\nz=2\n", "key", "new", "a=1\nkey=new\nz=2\n",
                "Overwriting existant. Inscribing. ", "new", 3},
        SetCase{"inscribe_cr_file_unterminated", "a=1\rkey=old\rz=2", "z", "3", "a=1\rkey=old\rz=3",
                "Overwriting existant. Inscribing. ", "3", 1},
        SetCase{"standard_lf_file", "a=1\nk=ab\nlast", "k", "abcdef", "a=1\r\nlast\r\nk=abcdef\r\n",
                std::string("Overwriting existant. ") + kStandard, "abcdef", 0, 1, 2},
        // A value ends at its first line break: no text adds lines.
        SetCase{"value_first_line_only", "a=1\r\n", "k", "x\r\nevil=1", "a=1\r\nk=x\r\n",
                "Appending. ", "x"}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.what); });

TEST_F(DatabankTest, RefusedKeysAndNamesWriteNothing) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  StartLog();
  for (const std::string key : {"", "   ", "k=x", "k\r\nevil", "k\n", "k\r"}) {
    db.Set(kData, key, "v");
  }
  db.Set("   ", "k", "v");
  db.Set("C:\\Data\\", "k", "v");  // a path that ends in "\"
  EXPECT_EQ(Get(kData), "a=1\r\n");
  EXPECT_FALSE(Has(kLog));
}

TEST_F(DatabankTest, WriteCacheSkipsARepeatedSet) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  db.Set(kData, "k", "v");
  StartLog();
  const int appends = fs.calls("OpenAppend");
  const int reads = fs.calls("OpenRead");
  db.Set(kData, " k ", "v ");
  EXPECT_EQ(fs.calls("OpenAppend") - appends, 1);  // the log line only
  EXPECT_EQ(fs.calls("OpenRead"), reads);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "Database C:\\Data\\data.txt Set [k] ==>> DeCached from write cache "
                            "[v] value already recorded"});
}

TEST_F(DatabankTest, AlreadyRecordedValueInAnotherCaseIsAnsweredFromTheWriteCache) {
  InitWithTemp();
  Put(kData, "count=abc\r\n");
  db.Set(kData, "count", "ABC");
  EXPECT_EQ(Get(kData), "count=abc\r\n");
  EXPECT_EQ(db.Query(kData, "count"), "ABC");
}

TEST_F(DatabankTest, RemoveEntryLogsAndRewritesEvenWithoutTheKey) {
  InitWithTemp();
  Put(kData, "a=1\r\nb=\r\n");
  StartLog();
  db.RemoveEntry(kData, "missing");
  EXPECT_EQ(Get(kData), "a=1\r\n");
  const auto log = LogTexts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Database C:\\Data\\data.txt serial 0 RemoveEntry [missing]");
  EXPECT_EQ(db.Query(kData, "missing"), "");  // the write cache holds the removal
}

// --- Inscription checks its line again just before writing.

TEST_F(DatabankTest, InscriptionFallsBackWhenTheLineMoved) {
  InitWithTemp();
  Put(kData, "count=abcdef\r\n");
  // The search reads the file once; before the second read (the check) another program writes.
  fs.before = [this, reads = 0](const std::string& op, const std::string&,
                                const std::string&) mutable {
    if (op == "ReadAt" && ++reads == 2) Put(kData, "zz=1\r\ncount=abcdef\r\n");
  };
  StartLog();
  db.Set(kData, "count", "xyz");
  EXPECT_EQ(Get(kData), "zz=1\r\ncount=xyz\r\n");
  EXPECT_EQ(LogTexts()[LogTexts().size() - 3],
            std::string(" Methods: Overwriting existant. Inscribing. String enlarged (to 6 "
                        "bytes). ") +
                kStandard);
}

TEST_F(DatabankTest, InscriptionFallsBackWhenAnotherKeyStandsThere) {
  InitWithTemp();
  Put(kData, "count=abcdef\r\n");
  fs.before = [this, reads = 0](const std::string& op, const std::string&,
                                const std::string&) mutable {
    if (op == "ReadAt" && ++reads == 2) Put(kData, "other=abcdef\r\n");
  };
  db.Set(kData, "count", "xyz");
  EXPECT_EQ(Get(kData), "other=abcdef\r\ncount=xyz\r\n");
}

TEST_F(DatabankTest, ALineFoundBeforeIsCheckedWhenTheFileLooksUnchanged) {
  // Another tool rewrites the file in place at the same length and sets its time back, so the
  // stamp cannot tell: the place where the last Set found the key is checked, and as the key
  // moved, the file is searched again.
  InitWithTemp();
  Put(kData, "count=abc\r\nother=12345\r\n");
  db.Set(kData, "count", "xyz");
  const std::filesystem::path host = tp.prefix.Host(kData);
  const auto before = tp.real_fs.Stamp(kData);
  ASSERT_TRUE(before.has_value());
  const auto time = std::filesystem::last_write_time(host);
  Put(kData, "other=12345\r\ncount=xyz\r\n");
  std::filesystem::last_write_time(host, time);
  const auto after = tp.real_fs.Stamp(kData);
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(platform::SameFile(*after, *before)) << "the test needs a rewrite in place";
  db.Set(kData, "count", "uvw");
  EXPECT_EQ(Get(kData), "other=12345\r\ncount=uvw\r\n");
  db.Set(kData, "count", "abc");  // found at its new place and known there
  EXPECT_EQ(Get(kData), "other=12345\r\ncount=abc\r\n");
}

TEST_F(DatabankTest, InscriptionWritesTheRoomInOneWriteAndCountsTheBytesThatDiffer) {
  // Two programs inscribing one entry at once must leave one value or the other: each writes
  // the whole room at once, never single bytes that could interleave.
  InitWithTemp();
  Put(kData, "a=1\r\ncount=abcdef\r\n");
  int writes = 0;
  fs.before = [&](const std::string& op, const std::string&, const std::string&) {
    if (op == "WriteAt") ++writes;
  };
  StartLog();
  db.Set(kData, "count", "xbcdez");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Get(kData), "a=1\r\ncount=xbcdez\r\n");
  EXPECT_EQ(LogTexts().back(), " Bytes inscribed 2");
}

TEST_F(DatabankTest, WriteIntoAFileMovedAsideMeanwhileIsWrittenAgain) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  // Another program's rewrite moves the databank aside right after this append and finishes
  // half a second later.
  bool appended = false;
  bool finished = false;
  double moved_at = -1;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Append" && path == kData) appended = true;
    if (op == "Stat" && path == kData && appended && moved_at < 0) {
      tp.real_fs.Rename(kData, kSwap);
      Put(kData, "a=1\r\n");  // copied back so far
      moved_at = tp.clock.seconds();
    }
    if (op == "Inspect" && path == kSwap && moved_at >= 0 && tp.clock.seconds() - moved_at > 0.5 &&
        Has(kSwap) && !finished) {
      Put(kData, Get(kSwap));
      tp.real_fs.Remove(kSwap);
      finished = true;  // the swap file this test's Set makes afterwards is its own
    }
  };
  StartLog();
  db.Set(kData, "b", "2");
  EXPECT_EQ(Get(kData), "a=1\r\nb=2\r\n");
  EXPECT_EQ(LogTexts()[LogTexts().size() - 3], std::string(" Methods: Appending. ") + kStandard);
}

TEST_F(DatabankTest, AppendBehindAnOldEntryCopiedInMeanwhileIsWrittenAgain) {
  InitWithTemp();
  Put(kData, "a=1\r\n");  // another program's rewrite is copying back; K is not there yet
  fs.before = [this, done = false](const std::string& op, const std::string& path,
                                   const std::string&) mutable {
    if (op == "Append" && path == kData && !done) {
      Put(kData, "a=1\r\nK=old\r\n");  // ... and now it is
      done = true;
    }
  };
  StartLog();
  db.Set(kData, "K", "new");
  EXPECT_EQ(Get(kData), "a=1\r\nK=new\r\n");
  EXPECT_EQ(LogTexts()[LogTexts().size() - 3], std::string(" Methods: Appending. ") + kStandard);
}

// --- The standard method against other programs and failures.

TEST_F(DatabankTest, StandardMethodKeepsWhatAnotherProgramWroteAfterTheMove) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=ab\r\n");
  fs.before = [this, done = false](const std::string& op, const std::string& path,
                                   const std::string&) mutable {
    if (op == "Rename" && path.starts_with(std::string(kData) + ".new-") && !done) {
      Put(kData, "late=1");  // created by another program, without its line break
      done = true;
    }
  };
  db.Set(kData, "count", "abcdef");
  // Behind the new content: what the rewrite did not read is not its to reorder or judge.
  EXPECT_EQ(Get(kData), "a=1\r\ncount=abcdef\r\nlate=1\r\n");
  EXPECT_FALSE(Has(kSwap));
}

TEST_F(DatabankTest, WriterThatLosesTheRaceForTheSwapNameWaitsAgain) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=ab\r\n");
  double taken_at = -1;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kData && taken_at < 0) {
      tp.real_fs.Rename(kData, kSwap);    // the other writer's rename came first ...
      Put(kData, "a=1\r\ncount=ab\r\n");  // ... and it is copying back
      taken_at = tp.clock.seconds();
    }
    if (op == "Inspect" && path == kSwap && taken_at >= 0 && tp.clock.seconds() - taken_at > 0.5 &&
        Has(kSwap)) {
      tp.real_fs.Remove(kSwap);  // ... and done
    }
  };
  StartLog();
  db.Set(kData, "count", "abcdef");
  EXPECT_EQ(Get(kData), "a=1\r\ncount=abcdef\r\n");
  EXPECT_FALSE(Has(kSwap));
  const auto log = LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "!!! Swap conflict [" + std::string(kSwap) + "] Waiting..."),
            log.end());
}

TEST_F(DatabankTest, RewriteWaitsWhileAnotherWriterHasTheDatabankMovedAside) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=1\r\n");
  bool finished = false;
  double moved_at = -1;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kData && moved_at < 0) {
      // Another writer moved it aside a moment ago and has not created it anew yet.
      tp.real_fs.Rename(kData, kSwap);
      moved_at = tp.clock.seconds();
    }
    if (op == "Inspect" && path == kSwap && moved_at >= 0 && tp.clock.seconds() - moved_at > 0.5 &&
        Has(kSwap) && !finished) {
      Put(kData, "a=1\r\ncount=1\r\nother=2\r\n");
      tp.real_fs.Remove(kSwap);
      finished = true;
    }
  };
  db.RemoveEntry(kData, "count");
  EXPECT_EQ(Get(kData), "a=1\r\nother=2\r\n");
}

TEST_F(DatabankTest, SwapFolderOnAnotherFileSystemIsFilledByCopying) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=ab\r\n");
  fs.before = [thrown = false](const std::string& op, const std::string& path,
                               const std::string&) mutable {
    if (op == "Rename" && path == kData && !thrown) {
      thrown = true;
      throw SystemError("Rename", path, "cross-device", SystemError::Kind::kCrossDevice);
    }
  };
  db.Set(kData, "count", "abcdef");
  EXPECT_EQ(Get(kData), "a=1\r\ncount=abcdef\r\n");
  EXPECT_FALSE(Has(kSwap));
}

TEST_F(DatabankTest, DatabankThatCannotBeMovedAsideStaysUnchanged) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=ab\r\n");
  fs.FailOn("Rename", "data.txt");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.Set(kData, "count", "abcdef"); }, "Rename",
                                        "C:\\Data\\data.txt"));
  EXPECT_EQ(Get(kData), "a=1\r\ncount=ab\r\n");
  EXPECT_FALSE(Has(kSwap));
}

TEST_F(DatabankTest, FailedRewriteRestoresTheDatabank) {
  InitWithTemp();
  const std::string content = "a=1\r\n\r\nplain\r\ncount=ab\r\nz=2\r\n";
  Put(kData, content);
  // The new content cannot be written (a full disk, say).
  fs.FailOn("Write", "data.txt.new-");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.Set(kData, "count", "abcdef"); }, "Write",
                                        "C:\\Data\\data.txt.new-*"));
  EXPECT_EQ(Get(kData), content);
  EXPECT_FALSE(Has(kSwap));
}

TEST_F(DatabankTest, RewriteThatCannotWriteLeavesTheSwapForTheNextWriter) {
  InitWithTemp();
  const std::string content = "a=1\r\ncount=ab\r\nz=2\r\n";
  Put(kData, content);
  // Neither the new content nor the old one can be put in place.
  fs.FailOn("Write", "data.txt.new-");
  fs.before = [](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kSwap) throw SystemError("Rename", path, "injected failure");
  };
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.Set(kData, "count", "abcdef"); }, "Write",
                                        "C:\\Data\\data.txt.new-*"));
  EXPECT_EQ(Get(kSwap), content);  // nothing lost: the old content waits in the swap file
  EXPECT_FALSE(Has(kData));
  fs.Clear();
  fs.before = nullptr;
  // The next rewrite finds the stale swap file, puts it back, then does its own work.
  db.Set(kData, "a", "");
  EXPECT_GT(tp.clock.slept(), 7.0);
  EXPECT_EQ(Get(kData), "count=ab\r\nz=2\r\n");
  EXPECT_FALSE(Has(kSwap));
}

TEST_F(DatabankTest, FailureAfterTheRewriteRestoresTheOldEntry) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=ab\r\n");
  // Copying works; the first write (the whole new content) fails, the put-back works.
  fs.FailOn("Write", "data.txt");
  fs.before = [this](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Stat" && path == kData && Has(kSwap)) fs.Clear();
  };
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.Set(kData, "count", "abcdef"); }, "Write",
                                        "C:\\Data\\data.txt.new-*"));
  EXPECT_EQ(db.Query(kData, "count"), "ab");
  EXPECT_EQ(Get(kData), "a=1\r\ncount=ab\r\n");
  EXPECT_FALSE(Has(kSwap));
}

}  // namespace
}  // namespace qen::databank
