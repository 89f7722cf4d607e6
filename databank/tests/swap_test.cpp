// Swap file names, the wait for another writer's swap file, and the recovery of a stale one.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qen/error.h>
#include "common/text.h"
#include "databank/tests/databank_fixture.h"
#include "platform/date_text.h"

namespace qen::databank {
namespace {

size_t CountLines(const std::vector<std::string>& log, const std::string& text) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), text));
}

TEST_F(DatabankTest, SwapFileNames) {
  InitWithTemp();
  Put("C:\\Prog\\Tovik\\Tovik.cfg", "a=1\r\n");
  Put("C:\\Prog\\Local.cfg", "a=1\r\n");
  Put("C:\\Top.txt", "a=1\r\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\FileLoc", "C:\\TEMP\\DSP.Root.FileLoc.TMP"},
      {"C:\\Prog\\Tovik\\Tovik.cfg", "C:\\TEMP\\DSP.Tovik.Tovik.cfg.TMP"},
      // Folder word from the name as passed, file name as the file system stores it.
      {"c:\\prog\\tovik\\TOVIK.CFG", "C:\\TEMP\\DSP.tovik.Tovik.cfg.TMP"},
      {"C:\\Prog\\Tovik\\missing.cfg", "C:\\TEMP\\DSP.Tovik..TMP"},
      // A file directly in a drive's root, and a bare name in the run path.
      {"C:\\Top.txt", "C:\\TEMP\\DSP.Root.Top.txt.TMP"},
      {"local.cfg", "C:\\TEMP\\DSP.Prog.Local.cfg.TMP"},
  };
  for (const auto& [name, swap] : cases) EXPECT_EQ(db.AllocateSwap(name), swap) << name;
}

TEST_F(DatabankTest, FreeSwapNameIsReturnedAtOnce) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  StartLog();
  EXPECT_EQ(db.AllocateSwap(kData), "C:\\TEMP\\DSP.Data.data.txt.TMP");
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Database [C:\\Data\\data.txt] ==>> allocated "
                                                 "swap [C:\\TEMP\\DSP.Data.data.txt.TMP]"});
  EXPECT_EQ(tp.clock.slept(), 0);
}

TEST_F(DatabankTest, WaitsUntilAnotherProgramRemovesItsSwapFile) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  Put(swap, "a=1\r\n");
  StartLog();
  const double start = tp.clock.seconds();
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Inspect" && path == swap && tp.clock.seconds() - start >= 2.0 && Has(swap)) {
      tp.real_fs.Remove(swap);  // the other program's rewrite ends
    }
  };
  EXPECT_EQ(db.AllocateSwap(kData), swap);
  EXPECT_GE(tp.clock.slept(), 2.0);
  EXPECT_LT(tp.clock.slept(), 2.2);  // returns right after the deletion
  const auto log = LogTexts();
  const size_t waits = CountLines(log, "!!! Swap conflict [" + swap + "] Waiting...");
  EXPECT_GE(waits, 2u);
  EXPECT_LE(waits, 3u);
  EXPECT_EQ(CountLines(log, "!!! Swap conflict [" + swap + "] TIMEOUT. File removed."), 0u);
  EXPECT_EQ(log.back(), "Database [" + std::string(kData) + "] ==>> allocated swap [" + swap + "]");
}

struct StaleCase {
  const char* what;
  std::optional<std::string> databank;  // while the allocation waits; none: moved aside
  std::string swap;
  std::string databank_after;
  bool put_back;  // else moved aside as a leftover
  // The databank at the path was created after the content was moved aside (by a program that
  // takes no lock): the content goes back, and the newcomer waits as a late file behind it.
  bool newcomer = false;
  // Written into the moved content after the newcomer was made, by a program that had it open
  // from before the move.
  std::string late_into_swap;
};

// Named by what it is in test names, not by its bytes (which hold addresses).
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.what; }

class StaleSwapTest : public DatabankTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleSwapTest, IsPutBackOnlyIntoAMissingDatabankAndNeverMerged) {
  const StaleCase& c = GetParam();
  InitWithTemp();
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  // Which came first tells a newcomer: a pause longer than the file times' granularity.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
  if (c.newcomer) {
    Put(std::string(kData) + ".new-0123abcd", "a=1\r\n");  // of the rewrite that stopped
    Put(swap, c.swap);
    pause();
    Put(kData, c.databank.value_or(""));
    if (!c.late_into_swap.empty()) {
      pause();
      tp.real_fs.OpenAppend(swap)->Write(c.late_into_swap);
    }
  } else {
    Put(kData, c.databank.value_or(""));
    pause();
    Put(swap, c.swap);
  }
  if (!c.databank) {
    // The writer that made the swap file moved the databank aside after this allocation named
    // it, and broke off before it put the new content in place.
    fs.before = [this, swap, moved = false](const std::string& op, const std::string& path,
                                            const std::string&) mutable {
      if (op == "Inspect" && path == swap && !moved) {
        tp.real_fs.Remove(kData);
        moved = true;
      }
    };
  }
  tp.clock.SetSeconds(3600);                // 01:00:00 on the fake clock's day
  EXPECT_EQ(db.AllocateSwap(kData), swap);  // logging is off
  EXPECT_GT(tp.clock.slept(), 7.0);
  EXPECT_LT(tp.clock.slept(), 7.2);
  EXPECT_FALSE(Has(swap));
  EXPECT_EQ(Get(kData), c.databank_after);
  const std::string leftover =
      swap + ".leftover-" + text::FormatDate(tp.clock.Now()) + "-" + "01.00.07";
  EXPECT_EQ(Has(leftover), !c.put_back) << leftover;
  if (!c.put_back) {
    EXPECT_EQ(Get(leftover), c.swap);
  }
  if (c.newcomer) {
    // Taken in behind the content by the next rewrite.
    db.RemoveEntry(kData, "nothing");
    EXPECT_EQ(Get(kData), c.databank_after + *c.databank);
    return;
  }
  // The timeout line is written whatever the logging switch says, and a line of what became
  // of the file.
  const std::vector<std::string> log = LogTexts();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
  if (c.put_back) {
    EXPECT_EQ(log[1], "!!! Swap conflict [" + swap + "] databank [" + std::string(kData) +
                          "] was missing: put back from the leftover swap file");
  } else {
    // Beside a databank that stands, what told against putting it back follows in brackets.
    const std::string aside =
        "!!! Swap conflict [" + swap + "] a file left behind, moved aside to [" + leftover + "]";
    EXPECT_TRUE(log[1] == aside || log[1].starts_with(aside + " (")) << log[1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleSwapTest,
    ::testing::Values(
        // The databank is gone: the whole swap file becomes the databank again, byte for byte.
        StaleCase{"gone", std::nullopt, "a=1\nb=2\r\n\r\nplain\r\n", "a=1\nb=2\r\n\r\nplain\r\n",
                  true, false, ""},
        // A databank that was there before the content was moved aside is never merged with a
        // leftover: it may be the finished rewrite's result (the leftover holds removed keys), a
        // file rewritten since, or another databank's of the same folder and file name.
        StaleCase{"finished_rewrite", "a=1\r\n", "a=1\r\nremoved=2\r\n", "a=1\r\n", false, false,
                  ""},
        StaleCase{"newer", "b=9", "a=1\r\nb=2\r\n", "b=9", false, false, ""},
        // Created at the path while the content stood aside, by a program that takes no lock:
        // not the rewrite's result (that would have said so by a late file of the old content).
        StaleCase{"newcomer", "n=1\r\n", "a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n", true, true, ""},
        StaleCase{"newcomer_before_a_late_write", "n=1\r\n", "a=1\r\nb=2\r\n",
                  "a=1\r\nb=2\r\nc=3\r\n", true, true, "c=3\r\n"},
        StaleCase{"other_databank", "x=1\r\n", "secret=1\r\n", "x=1\r\n", false, false, ""}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.what); });

// A rewrite names its old content as a late file (bearing its new file's token) before it puts
// the new content in place. Stopped afterwards, its leftover says by that record whether the new
// content went in: the new file gone, it did, and the leftover never goes back in front of it
// (whatever new files older rewrites left); the new file still there, it did not, and the old
// content goes back in front of a newcomer, once.
class StoppedRewriteTest : public DatabankTest {
 protected:
  // like_sshfs: on a file system that numbers files by name and keeps no birth times, where the
  // rename of the leftover and the record made by a link show other numbers than the leftover
  // had, and only the record tells a newcomer.
  // parted: the rename that put the new content in place was made by a link and an unlink
  // (bindfs, sshfs, NFS), and the rewrite stopped between the two: the new file stands under
  // both names.
  void Check(bool installed, bool like_sshfs = false, bool parted = false) {
    fs.numbered_by_name = like_sshfs;
    fs.without_birth_times = like_sshfs;
    const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
    const std::string record = std::string(kData) + ".late-5-0badf00d";
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
    InitWithTemp();
    Put(std::string(kData) + ".new-00000001", "");  // left by an older stopped rewrite
    if (!installed) Put(std::string(kData) + ".new-0badf00d", "a=2\r\n");
    pause();
    Put(swap, "a=1\r\n");
    tp.real_fs.Link(swap, record);
    // A line of a program that held the old content open, after the rewrite had read it.
    tp.real_fs.OpenAppend(swap)->Write("c=3\r\n");
    pause();
    // The new content in place, or a newcomer of a program that takes no lock.
    Put(kData, installed ? "a=2\r\n" : "n=1\r\n");
    if (parted) tp.real_fs.Link(kData, std::string(kData) + ".new-0badf00d");
    tp.clock.SetSeconds(3600);
    EXPECT_EQ(db.AllocateSwap(kData), swap);
    // Dealt with after its 7 s, once: not taken for another file after each move.
    EXPECT_LT(tp.clock.slept(), 7.5);
    EXPECT_FALSE(Has(swap));
    EXPECT_EQ(Has(record), installed);
    db.RemoveEntry(kData, "nothing");  // takes in what waits
    EXPECT_EQ(Get(kData), installed ? "a=2\r\nc=3\r\n" : "a=1\r\nc=3\r\nn=1\r\n");
    EXPECT_FALSE(Has(record));
    // Nothing of it is left aside: what the record kept is in the databank.
    for (const std::string& left : tp.real_fs.ListNames("C:\\TEMP", "DSP.Data.data.txt.TMP")) {
      ADD_FAILURE() << "left: " << left;
    }
  }
};

// Stopped between its move and the record of its old content, on a file system that keeps no
// birth times (bindfs; sshfs also numbers files by name): the new file it made just before the
// move, still empty, tells that the leftover is this databank's and that the file at the path
// came after it. The old content goes back in front of the newcomer; before, it was moved
// aside, and the databank went on without it.
class StoppedBeforeItsRecordTest : public DatabankTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Like bindfs (no birth times), or like sshfs (numbers by name too).
  void SetUp() override {
    fs.without_birth_times = true;
    fs.numbered_by_name = GetParam();
    InitWithTemp();
  }
  // Between files made one after another, so that their times tell their order.
  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }
  // The stopped rewrite's empty new file, then its leftover, then a newcomer at the path.
  void LayOut() {
    Put(fresh, "");
    Pause();
    Put(swap, "a=1\r\nb=2\r\n");
    Pause();
    Put(kData, "n=1\r\n");
  }
  // The leftover dealt with after its 7 s, and the next rewrite: the old content back, the
  // newcomer behind it.
  void ExpectTheOldContentInFrontOfTheNewcomer() {
    tp.clock.SetSeconds(3600);
    EXPECT_EQ(db.AllocateSwap(kData), swap);
    EXPECT_FALSE(Has(swap));
    db.RemoveEntry(kData, "nothing");  // takes in what waits
    EXPECT_EQ(Get(kData), "a=1\r\nb=2\r\nn=1\r\n");
  }
  void ExpectNothingLeftAside() {
    for (const std::string& left : tp.real_fs.ListNames("C:\\TEMP", "DSP.Data.data.txt.TMP")) {
      ADD_FAILURE() << "left: " << left;
    }
  }
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  const std::string fresh = std::string(kData) + ".new-0badf00d";
};

TEST_P(StoppedBeforeItsRecordTest, WithoutBirthTimesTheOldContentGoesBack) {
  LayOut();
  ExpectTheOldContentInFrontOfTheNewcomer();
  ExpectNothingLeftAside();
}

// The old content last written a second before its rewrite began (the second turned between the
// last append and the new file). Where the change time is only the last write's (sshfs), the
// leftover's own times then came before its new file's; before, that file told nothing, the
// leftover was moved aside and the databank went on with the newcomer alone.
TEST_P(StoppedBeforeItsRecordTest, ALeftoverLastWrittenBeforeItsNewFileGoesBack) {
  fs.whole_second_times = GetParam();
  Put(swap, "a=1\r\nb=2\r\n");
  Put(fresh, "");
  Put(kData, "n=1\r\n");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(tp.prefix.Host(swap), now - std::chrono::seconds(2));
  std::filesystem::last_write_time(tp.prefix.Host(fresh), now - std::chrono::seconds(1));
  ExpectTheOldContentInFrontOfTheNewcomer();
}

// Two programs time out on the same leftover (on sshfs a lock does not follow its file to a new
// name). The other one claims the newcomer at the path, to put the leftover back in front of
// it, just as this one claims the leftover: the databank is missing, the swap name free. The
// leftover goes back (and the newcomer follows it); before, it stayed aside and the databank
// went on without its content.
TEST_P(StoppedBeforeItsRecordTest, ALeftoverWhoseNewcomerAnotherProgramClaimedGoesBack) {
  Put(swap, "a=1\r\nb=2\r\n");  // no new file tells this program whose leftover it is
  Put(kData, "n=1\r\n");
  tp.clock.SetSeconds(3600);
  bool raced = false;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (raced || op != "Rename" || path != swap || target.find(".leftover-") == std::string::npos) {
      return;
    }
    raced = true;
    tp.real_fs.Rename(kData, std::string(kData) + ".late-0-0000feed");
  };
  ExpectTheOldContentInFrontOfTheNewcomer();
  EXPECT_TRUE(raced);
  ExpectNothingLeftAside();
}

// A rewrite at work makes its new file before it finds the leftover in its way, and leaves it
// empty until it has named its old content: that file tells nothing of the stopped rewrite, and
// the databank at the path is no newcomer.
TEST_P(StoppedBeforeItsRecordTest, ANewFileThatARewriteAtWorkHoldsTellsNothing) {
  Put(fresh, "");
  const std::unique_ptr<platform::FileLock> at_work = tp.real_fs.TryLock(fresh);
  ASSERT_NE(at_work, nullptr);
  Pause();
  Put(swap, "a=1\r\nb=2\r\n");
  Pause();
  Put(kData, "a=1\r\nb=2\r\nn=1\r\n");  // the leftover's lines are in already
  tp.clock.SetSeconds(3600);
  EXPECT_EQ(db.AllocateSwap(kData), swap);
  db.RemoveEntry(kData, "nothing");
  EXPECT_EQ(Get(kData), "a=1\r\nb=2\r\nn=1\r\n");
}

// Two programs time out on the same leftover. The other one claims the newcomer and puts the
// leftover back just before this one claims what stands at the path; then, in the second case,
// a rewrite takes the databank up at once and moves it under the swap name again. Where locks
// do not follow a file to its new name (sshfs), nothing but a look tells this program that what
// it found is no longer its leftover. Before, it claimed the databank as a newcomer (the
// databank went missing, its content in a late file), or it put the rewrite's old content back
// under it (which that rewrite then took in twice).
TEST_P(StoppedBeforeItsRecordTest, ALeftoverThatAnotherProgramPutBackFirstIsLeftAlone) {
  for (const bool taken_up_again : {false, true}) {
    SCOPED_TRACE(taken_up_again ? "taken up again by a rewrite" : "put back");
    for (const std::string& left : tp.real_fs.ListNames("C:\\Data", "data.txt")) {
      tp.real_fs.Remove(std::string("C:\\Data\\") + left);
    }
    LayOut();
    tp.clock.SetSeconds(3600 * (taken_up_again ? 2 : 1));
    bool raced = false;
    std::optional<double> rewrite_began;  // the rewrite's old content under the swap name
    bool rewrite_disturbed = false;
    fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
      if (rewrite_began) {
        if (op == "Rename" && path == swap) rewrite_disturbed = true;
        // It ends a while later (its new content here the same as the old).
        if (op == "Inspect" && path == swap && tp.clock.seconds() > *rewrite_began + 1) {
          rewrite_began.reset();
          tp.real_fs.Rename(swap, kData);
        }
        return;
      }
      if (raced || op != "Rename" || path != kData || target.find(".late-") == std::string::npos) {
        return;
      }
      raced = true;
      tp.real_fs.Rename(kData, std::string(kData) + ".late-0-0000feed");
      tp.real_fs.Rename(swap, kData);
      tp.real_fs.Remove(fresh);
      if (taken_up_again) {
        tp.real_fs.Rename(kData, swap);
        rewrite_began = tp.clock.seconds();
      }
    };
    EXPECT_EQ(db.AllocateSwap(kData), swap);
    fs.before = nullptr;
    ASSERT_TRUE(raced);
    EXPECT_FALSE(rewrite_disturbed);
    EXPECT_FALSE(Has(swap));
    db.RemoveEntry(kData, "nothing");  // takes in what waits
    EXPECT_EQ(Get(kData), "a=1\r\nb=2\r\nn=1\r\n");
  }
}

// Two programs time out on the same leftover, on two mounts of one share. Where a rename is a
// link and an unlink, the other one's putting back shows the leftover for a moment under both
// names; where files are numbered by name and the change time is the last write's (sshfs),
// nothing but its length and time tells that what stands at the path is the leftover itself.
// Before, this program claimed it as a newcomer and put the leftover back in front of it: the
// content twice.
TEST_P(StoppedBeforeItsRecordTest, ALeftoverThatAnotherProgramIsPuttingBackIsLeftAlone) {
  fs.whole_second_times = GetParam();
  LayOut();
  tp.clock.SetSeconds(3600);
  bool linked = false;
  int looks = 0;  // at the swap name since
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op != "Inspect" || tp.clock.seconds() < 3607) return;
    if (!linked && path == kData) {
      // The other program claimed the newcomer and has linked the leftover to the path.
      linked = true;
      tp.real_fs.Rename(kData, std::string(kData) + ".late-0-0000feed");
      tp.real_fs.Link(swap, kData);
    } else if (linked && path == swap && ++looks == 2 && tp.real_fs.Exists(swap)) {
      tp.real_fs.Remove(swap);  // and removes the swap name a moment later
    }
  };
  EXPECT_EQ(db.AllocateSwap(kData), swap);
  fs.before = nullptr;
  ASSERT_TRUE(linked);
  EXPECT_FALSE(Has(swap));
  db.RemoveEntry(kData, "nothing");  // takes in what waits
  EXPECT_EQ(Get(kData), "a=1\r\nb=2\r\nn=1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Mounts, StoppedBeforeItsRecordTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LikeSshfs" : "LikeBindfs");
                         });

// Like sshfs, whose times are whole seconds and whose change time is only the last write's: a
// line that a program holding the old content open appends while the leftover is being dealt
// with leaves its times as they were. Taken for the file first looked at, the leftover was
// compared with its record by its old length, the record went unfound, the rewrite counted as
// stopped before it (an older stopped rewrite's empty new file lay beside the databank), and the
// new content standing in place was taken in behind the old as a newcomer: everything twice.
TEST_F(StoppedRewriteTest, ALineAppendedWithinTheSameSecondLeavesTheRecordFound) {
  fs.numbered_by_name = true;
  fs.without_birth_times = true;
  fs.whole_second_times = true;
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  InitWithTemp();
  Put(std::string(kData) + ".new-00000001", "");  // left by an older stopped rewrite
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  Put(swap, "a=1\r\n");
  tp.real_fs.Link(swap, std::string(kData) + ".late-5-0badf00d");
  Put(kData, "a=2\r\n");  // its new content, in place
  tp.clock.SetSeconds(3600);
  bool appended = false;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (appended || op != "OpenRead" || path != swap) return;
    appended = true;
    // (Should a second turn between the look and this line, the times tell the change.)
    tp.real_fs.OpenAppend(swap)->Write("c=3\r\n");
  };
  EXPECT_EQ(db.AllocateSwap(kData), swap);
  fs.before = nullptr;
  EXPECT_TRUE(appended);
  db.RemoveEntry(kData, "nothing");  // takes in what waits
  EXPECT_EQ(Get(kData), "a=2\r\nc=3\r\n");
}

TEST_F(StoppedRewriteTest, AfterItsNewContentWentInItIsNeverUndone) { Check(true); }
TEST_F(StoppedRewriteTest, BeforeItsNewContentWentInTheOldGoesBackOnce) { Check(false); }
TEST_F(StoppedRewriteTest, LikeSshfsAfterItsNewContentWentIn) { Check(true, true); }
TEST_F(StoppedRewriteTest, LikeSshfsBeforeItsNewContentWentIn) { Check(false, true); }
// Before, the new file's name beside the databank said "not in place": the whole old content
// came in again behind the new content that holds it.
TEST_F(StoppedRewriteTest, StoppedInsideTheLinkAndUnlinkThatPutItsNewContentInPlace) {
  Check(true, false, true);
}
TEST_F(StoppedRewriteTest, LikeSshfsStoppedInsideTheLinkAndUnlinkThatPutItsNewContentInPlace) {
  Check(true, true, true);
}

TEST_F(DatabankTest, WaitLogsAboutOnceASecondWhenLoggingIsOn) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  Put(swap, "a=1\r\n");
  StartLog();
  db.AllocateSwap(kData);
  const auto log = LogTexts();
  const size_t waits = CountLines(log, "!!! Swap conflict [" + swap + "] Waiting...");
  EXPECT_GE(waits, 6u);
  EXPECT_LE(waits, 8u);
  EXPECT_EQ(log[0], "!!! Swap conflict [" + swap + "] Waiting...");  // at once
  EXPECT_EQ(CountLines(log, "!!! Swap conflict [" + swap + "] TIMEOUT. File removed."), 1u);
}

TEST_F(DatabankTest, EachAllocationTimesItsOwnWait) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  Put(swap, "a=1\r\n");
  db.AllocateSwap(kData);
  const double first = tp.clock.slept();
  Put(swap, "a=1\r\n");
  db.AllocateSwap(kData);
  EXPECT_GT(tp.clock.slept() - first, 7.0);
}

TEST_F(DatabankTest, WaitOverMidnightIsTimedAcrossIt) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  Put(swap, "a=1\r\n");
  tp.clock.SetSeconds(86400 - 3.5);
  db.AllocateSwap(kData);
  EXPECT_GT(tp.clock.slept(), 7.0);
  EXPECT_LT(tp.clock.slept(), 7.2);
}

TEST_F(DatabankTest, StaleSwapFileThatCannotBeRemovedFailsTheAllocation) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  const std::string swap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  Put(swap, "a=1\r\n");
  fs.FailOn("Rename", "DSP.");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.AllocateSwap(kData); }, "AllocateSwap",
                                        "C:\\TEMP\\DSP.Data.data.txt.TMP"));
  EXPECT_TRUE(Has(swap));
}

// Waits that could go on for ever give up: a rewrite that never lets go of its swap file, and
// a swap file that looks new at every look (a network file system, where the file's number
// changes with its name). The fake clock's sleeps move the time on; a wait that no longer gives
// up is stopped by the watchdog (a failure of its own, not a hung test).
class EndlessSwapTest : public DatabankTest {
 protected:
  static constexpr const char* kSwap = "C:\\TEMP\\DSP.Data.data.txt.TMP";
  static constexpr const char* kSpare = "C:\\TEMP\\spare.TMP";

  // Plays the program that keeps the swap file standing, and stops a wait that never ends.
  void Hook(bool renewed) {
    fs.before = [this, renewed](const std::string& op, const std::string& path,
                                const std::string&) {
      if (tp.clock.slept() > 3600) throw std::logic_error("still waiting after an hour");
      if (renewed && op == "Inspect" && path == kSwap) {
        // Another file at the swap name at every look.
        tp.real_fs.Rename(kSwap, "C:\\TEMP\\third.TMP");
        tp.real_fs.Rename(kSpare, kSwap);
        tp.real_fs.Rename("C:\\TEMP\\third.TMP", kSpare);
      }
    };
  }

  static std::string Reason(const std::function<void()>& call) {
    try {
      call();
    } catch (const SystemError& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

TEST_F(EndlessSwapTest, WriterGivesUpWithTheFilesNamed) {
  struct Case {
    std::string what;
    bool renewed;  // a new file at every look, else one held by its rewrite
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a rewrite that never lets go", false, "held by another program's rewrite"},
      {"a swap file new at every look", true, "a swap file keeps standing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitWithTemp();
    Put(kData, "a=1\r\n");
    Put(kSwap, "a=0\r\n");
    Put(kSpare, "a=0\r\n");
    std::unique_ptr<platform::FileLock> at_work;
    if (!c.renewed) at_work = tp.real_fs.TryLock(kSwap);
    Hook(c.renewed);
    const double slept = tp.clock.slept();
    EXPECT_TRUE(tovik::testing::FailsWith([&] { db.AllocateSwap(kData); }, "AllocateSwap", kSwap));
    const std::string reason = Reason([&] { db.Set(kData, "a", "twenty-two"); });
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_NE(reason.find(kData), std::string::npos) << reason;
    EXPECT_GT(tp.clock.slept() - slept, 60.0);
    fs.before = nullptr;
    EXPECT_EQ(Get(kData), "a=1\r\n");
    EXPECT_TRUE(Has(kSwap));
    at_work.reset();
    tp.real_fs.Remove(kSwap);
    tp.real_fs.Remove(kSpare);
  }
}

// A reader of a databank moved aside under a swap file that looks new at every look.
TEST_F(EndlessSwapTest, ReaderGivesUpWithTheFilesNamed) {
  InitWithTemp();
  Put(kSwap, "a=0\r\n");
  Put(kSpare, "a=0\r\n");
  Hook(true);
  const std::string reason = Reason([&] { db.Query(kData, "a"); });
  EXPECT_NE(reason.find(kData), std::string::npos) << reason;
  EXPECT_NE(reason.find(kSwap), std::string::npos) << reason;
  EXPECT_FALSE(Has(kData)) << "no databank created in front of the old content";
}

// A rewrite's new file beside the databank, when the file system refuses every one it makes.
TEST_F(DatabankTest, RewriteWithoutANewFileFailsInsteadOfTryingForEver) {
  struct Case {
    std::string what;
    std::string op;  // where the other program acts
  };
  const std::vector<Case> cases = {
      {"every name is taken first", "CreateNew"},
      {"every new file is held by another program", "TryLock"},
  };
  InitWithTemp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kData, "a=1\r\n");
    std::vector<std::unique_ptr<platform::FileLock>> held;
    int tries = 0;
    fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
      if (op != c.op || path.find(".new-") == std::string::npos) return;
      if (++tries > 10'000) throw std::logic_error("still trying");
      if (op == "CreateNew") Put(path, "");
      if (op == "TryLock") held.push_back(tp.real_fs.TryLock(path));
    };
    EXPECT_TRUE(tovik::testing::FailsWith([&] { db.Set(kData, "a", "twenty-two"); }, "CreateNew",
                                          std::string(kData) + ".new-*"));
    fs.before = nullptr;
    EXPECT_EQ(Get(kData), "a=1\r\n");
  }
}

}  // namespace
}  // namespace qen::databank
