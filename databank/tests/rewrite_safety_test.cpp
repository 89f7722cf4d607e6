// What a rewrite does at the edges: files planted at a swap name, a leftover claimed by another
// program first, a databank that may not be read, failures at every step, and readers that
// meet a rewrite in progress.
#include <filesystem>
#include <string>
#include <vector>

#include <qen/error.h>
#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

constexpr const char* kSwap = "C:\\TEMP\\DSP.Data.data.txt.TMP";

class RewriteSafetyTest : public DatabankTest {
 protected:
  std::string Host(const std::string& path) { return tp.real_fs.HostPath(path); }
  // The files of the temporary folder whose name starts with the swap file's.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host("C:\\TEMP"))) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("DSP.Data.data.txt.TMP.leftover-")) names.push_back(name);
    }
    return names;
  }

  // A symbolic link planted at a path; false where the system makes none (Windows without
  // the right to, or under Wine).
  bool PlantLink(const std::string& target, const std::string& link) {
    std::error_code error;
    std::filesystem::create_symlink(Host(target), Host(link), error);
    return !error;
  }
};

// A link at the swap name is never followed: the secret it points to stays out of the
// databank, even when the databank is missing, and the link itself is moved aside.
TEST_F(RewriteSafetyTest, LinkAtTheSwapNameIsMovedAsideUnfollowed) {
  InitWithTemp();
  Put("C:\\Secret\\key.txt", "password=hunter2\r\n");
  if (!PlantLink("C:\\Secret\\key.txt", kSwap)) GTEST_SKIP() << "no symbolic links here";
  Put(kData, "a=1\r\n");
  tp.real_fs.Remove(kData);  // the databank is missing: the case where a leftover goes back
  db.Set(kData, "b", "2");
  EXPECT_EQ(Get(kData), "b=2\r\n");
  EXPECT_EQ(Get("C:\\Secret\\key.txt"), "password=hunter2\r\n");
  ASSERT_EQ(Leftovers().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(Host("C:\\TEMP\\" + Leftovers()[0])));
}

TEST_F(RewriteSafetyTest, MissingDatabankWithALeftoverLinkAnswersEmptyOnceItIsAside) {
  InitWithTemp();
  Put("C:\\Secret\\key.txt", "k=secret\r\n");
  if (!PlantLink("C:\\Secret\\key.txt", kSwap)) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(db.Query(kData, "k"), "");
  EXPECT_FALSE(Has(kData));
}

// A folder at the swap name blocks rewrites of that databank: the first waits the 7 s and fails
// naming it; the next fails at once instead of waiting (or spinning) again.
TEST_F(RewriteSafetyTest, FolderAtTheSwapNameFailsOnceWithItsName) {
  InitWithTemp();
  tp.real_fs.CreateDirectories(kSwap);
  Put(kData, "a=1\r\n");
  try {
    db.RemoveEntry(kData, "a");
    FAIL() << "no failure";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.operation(), "AllocateSwap");
    EXPECT_EQ(e.path(), kSwap);
    EXPECT_NE(e.reason().find("a folder"), std::string::npos) << e.reason();
  }
  const double waited = tp.clock.slept();
  EXPECT_GT(waited, 7.0);
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.RemoveEntry(kData, "a"); }, "AllocateSwap",
                                        "C:\\TEMP\\DSP.Data.data.txt.TMP"));
  EXPECT_EQ(tp.clock.slept(), waited);
  EXPECT_EQ(Get(kData), "a=1\r\n");
  // Once the folder is gone, rewrites work again.
  std::filesystem::remove(Host(kSwap));
  db.RemoveEntry(kData, "a");
  EXPECT_EQ(Get(kData), "");
}

TEST_F(RewriteSafetyTest, CreateDatabankOnAFolderFails) {
  InitWithTemp();
  tp.real_fs.CreateDirectories(kData);
  try {
    db.CreateDatabank(kData);
    FAIL() << "no failure";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.operation(), "CreateDatabank");
    EXPECT_EQ(e.path(), kData);
  }
}

// Two programs time out on the same leftover: the one whose claim comes second finds nothing
// left and merges nothing.
TEST_F(RewriteSafetyTest, LeftoverClaimedByAnotherProgramFirstIsLeftToIt) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  Put(kSwap, "a=1\r\nremoved=1\r\n");
  fs.before = [this](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kSwap && Has(kSwap)) {
      tp.real_fs.Rename(kSwap, "C:\\TEMP\\claimed by the other program");
    }
  };
  db.RemoveEntry(kData, "a");
  EXPECT_EQ(Get(kData), "");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_FALSE(Has(kSwap));
}

// A writer that may not read the databank (or may not create the new file beside it) leaves it
// where it is, untouched, and no swap file behind.
TEST_F(RewriteSafetyTest, DatabankThatCannotBeReadIsNotMoved) {
  for (const char* operation : {"OpenRead", "CreateNew"}) {
    SCOPED_TRACE(operation);
    InitWithTemp();
    Put(kData, "a=1\r\ncount=ab\r\n");
    fs.FailOn(operation, "data.txt");
    EXPECT_TRUE(tovik::testing::FailsWith(
        [&] { db.RemoveEntry(kData, "a"); }, operation,
        std::string(operation) == "OpenRead" ? std::string(kData) : std::string(kData) + ".new-*"));
    fs.Clear();
    EXPECT_EQ(Get(kData), "a=1\r\ncount=ab\r\n");
    EXPECT_FALSE(Has(kSwap));
  }
}

// Whatever step fails after the move, the databank holds its old entries again and only them;
// no new file is left beside it.
TEST_F(RewriteSafetyTest, FailureAtAnyStepAfterTheMoveLeavesTheOldContent) {
  const std::string content = "a=1\r\n\r\nplain\r\ncount=ab\r\nz=2\r\n";
  for (const char* operation : {"Read", "Write", "Rename"}) {
    SCOPED_TRACE(operation);
    InitWithTemp();
    Put(kData, content);
    // Reading the old content, writing the new one, putting it in place.
    fs.FailOn(operation, std::string(operation) == "Rename" ? ".new-" : "data.txt");
    if (std::string(operation) == "Read") {
      fs.before = [this](const std::string& op, const std::string&, const std::string&) {
        if (op == "Rename" && Has(kSwap)) fs.Clear();  // the put-back works
      };
    }
    EXPECT_TRUE(tovik::testing::FailsWith(
        [&] { db.RemoveEntry(kData, "count"); }, operation,
        std::string(operation) == "Read" ? std::string(kData) : std::string(kData) + ".new-*"));
    fs.Clear();
    fs.before = nullptr;
    EXPECT_EQ(Get(kData), content);
    EXPECT_FALSE(Has(kSwap));
    for (const auto& e : std::filesystem::directory_iterator(Host("C:\\Data"))) {
      EXPECT_EQ(e.path().filename().string(), "data.txt");
    }
  }
}

// A rewrite that fails after another program created the databank anew puts the old content
// back and that program's entry behind it: nothing at the path is deleted.
TEST_F(RewriteSafetyTest, FailedRewriteKeepsWhatAnotherProgramCreatedMeanwhile) {
  InitWithTemp();
  const std::string content = "a=1\r\ncount=ab\r\n";
  Put(kData, content);
  fs.before = [this, done = false](const std::string& op, const std::string& path,
                                   const std::string&) mutable {
    if (op == "Rename" && path.starts_with(std::string(kData) + ".new-") && !done) {
      done = true;
      Put(kData, "late=1\r\n");
      throw SystemError("Rename", path, "injected failure");
    }
  };
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.RemoveEntry(kData, "count"); }, "Rename",
                                        "C:\\Data\\data.txt.new-*"));
  EXPECT_EQ(Get(kData), content + "late=1\r\n");
  EXPECT_FALSE(Has(kSwap));
}

// Readers: a databank that is really missing answers at once; one whose rewrite stopped for
// good is put back whole after the 7 s and read.
TEST_F(RewriteSafetyTest, ReadersWaitOnlyForARewriteInProgress) {
  InitWithTemp();
  EXPECT_EQ(db.Query(kData, "k"), "");
  EXPECT_EQ(db.NumberOfLines(kData), 0);
  EXPECT_EQ(tp.clock.slept(), 0);

  Put(kSwap, "k=1\r\nj=2\r\n");  // its writer stopped after moving the databank aside
  EXPECT_EQ(db.Query(kData, "k"), "1");
  EXPECT_GT(tp.clock.slept(), 7.0);
  EXPECT_EQ(Get(kData), "k=1\r\nj=2\r\n");
  EXPECT_EQ(db.FindEntry(kData, "2"), "j");
}

// A writer that finds the databank moved aside by a rewrite waits for it, rather than create a
// new databank whose one entry would then stand in front of the old content.
TEST_F(RewriteSafetyTest, AppendWaitsForARewriteInProgress) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  tp.real_fs.Rename(kData, kSwap);
  fs.before = [this](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Inspect" && path == kSwap && tp.clock.slept() > 0.1 && Has(kSwap)) {
      Put(kData, "a=2\r\n");
      tp.real_fs.Remove(kSwap);
    }
  };
  db.Set(kData, "b", "3");
  EXPECT_EQ(Get(kData), "a=2\r\nb=3\r\n");
}

// A rewrite holds a lock on the old content while it works; a swap file so held is no leftover,
// however long it stands: nobody puts it back or moves it aside, and a reader waits no longer
// than the 7 s. Once its program is gone (the lock with it), the leftover goes back.
TEST_F(RewriteSafetyTest, SwapFileOfARewriteAtWorkIsNoLeftover) {
  InitWithTemp();
  Put(kData, "k=1\r\nj=2\r\n");
  bool held_while_moving = false;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kData) {
      held_while_moving = tp.real_fs.OpenRead(kData)->TryLockShared() == nullptr;
    }
  };
  db.RemoveEntry(kData, "j");
  EXPECT_TRUE(held_while_moving);
  EXPECT_EQ(Get(kData), "k=1\r\n");
  fs.before = nullptr;

  tp.real_fs.Rename(kData, kSwap);
  auto at_work = tp.real_fs.TryLock(kSwap);
  ASSERT_NE(at_work, nullptr);
  EXPECT_EQ(db.Query(kData, "k"), "");
  EXPECT_GT(tp.clock.slept(), 7.0);
  EXPECT_TRUE(Has(kSwap));
  EXPECT_TRUE(Leftovers().empty());
  at_work.reset();
  EXPECT_EQ(db.Query(kData, "k"), "1");
  EXPECT_FALSE(Has(kSwap));
}

// A look that finds neither the databank nor its swap file may fall between one rewrite's end
// and the next one's start: the reader waits for the next rewrite rather than answer empty.
TEST_F(RewriteSafetyTest, ReaderBetweenTwoRewritesWaitsForTheSecond) {
  InitWithTemp();
  Put(kSwap, "k=1\r\n");  // the first rewrite has the databank moved aside
  int phase = 0;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (phase == 0 && op == "Inspect" && path == kSwap) {
      tp.real_fs.Rename(kSwap, kData);  // the first rewrite ends
      phase = 1;
    } else if (phase == 1 && op == "Stat" && path == kData) {
      tp.real_fs.Rename(kData, kSwap);  // the next one begins
      phase = 2;
    } else if (phase == 2 && op == "Inspect" && path == kSwap && tp.clock.slept() > 0.1) {
      tp.real_fs.Rename(kSwap, kData);  // and ends
      phase = 3;
    }
  };
  EXPECT_EQ(db.Query(kData, "k"), "1");
  EXPECT_EQ(phase, 3);
}

// Other programs' rewrites take the databank away and put it back while a rewrite looks at it.
// Whenever it moves the databank, it moves it under the swap name with the file's name, the one
// other programs look for while the databank is missing: under any other name they would take
// the databank for absent and create a new one.
TEST_F(RewriteSafetyTest, RewriteMovesTheDatabankOnlyUnderTheNameOthersLookFor) {
  InitWithTemp();
  Put(kData, "a=1\r\nb=2\r\n");
  int stats = 0;
  bool hidden = false;
  std::string moved_to;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (hidden) {
      tp.real_fs.Rename(kSwap, kData);  // that rewrite ends
      hidden = false;
    }
    // The first and third looks at the databank fall within other programs' rewrites.
    if (op == "Stat" && path == kData && (++stats == 1 || stats == 3)) {
      tp.real_fs.Rename(kData, kSwap);
      hidden = true;
    }
    if (op == "Rename" && path == kData && moved_to.empty()) moved_to = target;
  };
  db.RemoveEntry(kData, "b");
  EXPECT_EQ(moved_to, kSwap);
  EXPECT_EQ(Get(kData), "a=1\r\n");
  EXPECT_FALSE(Has(kSwap));
}

// A writer whose databank is moved aside (by a writer then stopped for good) between its look
// and its append never creates a new databank in its place: the old content would be set aside
// as a leftover and the databank would hold the one new entry.
TEST_F(RewriteSafetyTest, AppendNeverCreatesTheDatabankThatARewriteMovedAside) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  int opens = 0;  // the first two openings for writing each meet a rewrite that stops there
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if ((op == "OpenUpdate" || op == "OpenAppend") && path == kData && ++opens <= 2 && Has(kData)) {
      tp.real_fs.Rename(kData, kSwap);
    }
  };
  db.Set(kData, "b", "3");
  EXPECT_EQ(Get(kData), "a=1\r\nb=3\r\n");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_FALSE(Has(kSwap));
}

// A rewrite that runs past the family's 7 s on a share (where its lock is not trusted) has its
// old content put back at the path by another program, which takes it for a stopped rewrite's
// leftover (and drops the record of it, or cannot tell it on a file system that numbers files by
// name); a line of a program that takes no lock follows. The rewrite finds its own old content
// there when it puts the new content in place: it goes in once, with the line behind it. Where
// files are numbered by the name they are reached through (sshfs), the put-back file shows
// another number than the one moved aside; taken for a newcomer, the whole databank came in
// twice (and taken in whole by the sweep of late files, on any file system).
TEST_F(RewriteSafetyTest, OwnOldContentPutBackByAnotherProgramGoesInOnce) {
  for (const bool by_name : {false, true}) {
    for (const bool record_left : {false, true}) {
      SCOPED_TRACE(std::string(by_name ? "numbered by name" : "numbered by inode") +
                   (record_left ? ", record left" : ", record dropped"));
      fs.numbered_by_name = by_name;
      InitWithTemp();
      Put(kData, "a=1\r\nb=2\r\n");
      bool put_back = false;
      fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
        if (op != "Rename" || target != kData || path.find(".new-") == std::string::npos ||
            put_back) {
          return;
        }
        put_back = true;
        tp.real_fs.Rename(kSwap, kData);
        for (const std::string& late : tp.real_fs.ListNames("C:\\Data", "data.txt.late-")) {
          if (!record_left) tp.real_fs.Remove(std::string("C:\\Data\\") + late);
        }
        tp.real_fs.OpenAppend(kData)->Write("c=3\r\n");
      };
      db.Set(kData, "b", "22");
      fs.before = nullptr;
      EXPECT_TRUE(put_back);
      EXPECT_EQ(Get(kData), "a=1\r\nb=22\r\nc=3\r\n");
      // Nothing waits to come in again.
      db.RemoveEntry(kData, "nothing");
      EXPECT_EQ(Get(kData), "a=1\r\nb=22\r\nc=3\r\n");
      EXPECT_TRUE(tp.real_fs.ListNames("C:\\Data", "data.txt.").empty());
      EXPECT_FALSE(Has(kSwap));
    }
  }
}

}  // namespace
}  // namespace qen::databank
