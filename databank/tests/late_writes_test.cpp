// Programs that take no lock beside a rewrite: a writer that opened the databank before it was
// moved aside and writes afterwards, a writer that creates the databank anew while it is aside,
// and one that holds its file open for long. Each plays another program through the fixture's
// hooks, with a real opening of the file, so the system's own answer says who still writes.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "databank/tests/databank_fixture.h"
#include "testing/plain_appender.h"

namespace qen::databank {
namespace {

constexpr const char* kSwap = "C:\\TEMP\\DSP.Data.data.txt.TMP";

class LateWritesTest : public DatabankTest {
 protected:
  // The names in C:\Data beside data.txt.
  std::vector<std::string> Beside() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tp.real_fs.HostPath("C:\\Data"))) {
      const std::string name = e.path().filename().string();
      if (name != "data.txt") names.push_back(name);
    }
    return names;
  }
  // The engine initialised (InitWithTemp); false where a file that a writer holds open does not
  // move (the test is then skipped).
  bool InitWhereHeldFilesMove() {
    InitWithTemp();
    return tovik::testing::HeldFileMoves(tp.real_fs, "C:\\Data");
  }
  // An appender of a program that takes no lock (plain stdio, as the family's programs append),
  // opened on whatever stands at the path now; created there when nothing does.
  std::unique_ptr<tovik::testing::PlainAppender> Appender() {
    return std::make_unique<tovik::testing::PlainAppender>(tp.real_fs.HostPath(kData));
  }
};

// The writer opened the databank before the move and writes once the rewrite has read it: the
// line goes behind the new content, exactly once, and nothing is left beside the databank.
TEST_F(LateWritesTest, ALineWrittenIntoTheMovedFileAfterItWasReadIsTakenInBehind) {
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\ncount=ab\r\n");
  std::unique_ptr<tovik::testing::PlainAppender> held;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op == "Rename" && path == kData && target == kSwap) held = Appender();
    if (op == "OtherWriters" && held) {
      held->Write("late=1\r\n");
      held.reset();
    }
  };
  db.Set(kData, "count", "abcdef");
  EXPECT_EQ(Get(kData), "a=1\r\ncount=abcdef\r\nlate=1\r\n");
  EXPECT_FALSE(Has(kSwap));
  EXPECT_TRUE(Beside().empty());
}

// A writer that creates the databank while it is aside and keeps writing into that file after
// the rewrite claimed it: all of its lines follow the new content.
TEST_F(LateWritesTest, AFileCreatedAtThePathMeanwhileIsTakenInWithItsLateLines) {
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\n");
  std::unique_ptr<tovik::testing::PlainAppender> created;
  bool once = false;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op == "Rename" && target == kData && !once) {
      once = true;
      created = Appender();  // the path is free: this creates the databank anew
      created->Write("new1=1\r\n");
    }
    if (op == "OtherWriters" && created && path.find(".late-") != std::string::npos) {
      created->Write("new2=2");  // the last line without its line break
      created.reset();
    }
  };
  db.RemoveEntry(kData, "a");
  EXPECT_EQ(Get(kData), "new1=1\r\nnew2=2\r\n");
  EXPECT_FALSE(Has(kSwap));
  EXPECT_TRUE(Beside().empty());
}

// The same writer, writing once more after the new content went in: that line follows it, once,
// and the claimed file goes. Like sshfs, a file's number changes with its name: the claimed file,
// renamed to say where its lines go, is still told for the one opened, and its lines are not
// taken in a second time by the same rewrite.
class ClaimedFileTest : public LateWritesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClaimedFileTest, ALineWrittenAfterTheNewContentWentInFollowsItOnce) {
  fs.numbered_by_name = GetParam();
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\n");
  std::unique_ptr<tovik::testing::PlainAppender> created;
  int looks = 0;  // at the claimed file's writers: the second comes after the new content went in
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op == "Rename" && target == kData && !created && looks == 0) {
      created = Appender();  // the path is free: this creates the databank anew
      created->Write("new1=1\r\n");
    }
    if (op == "OtherWriters" && created && path.find(".late-") != std::string::npos &&
        ++looks == 2) {
      created->Write("new2=2\r\n");
      created.reset();
    }
  };
  db.RemoveEntry(kData, "a");
  EXPECT_EQ(Get(kData), "new1=1\r\nnew2=2\r\n");
  EXPECT_EQ(Beside(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Mounts, ClaimedFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LikeSshfs" : "Local");
                         });

// A writer that keeps the moved file open past the rewrite's wait: its lines so far are taken
// in, the file stays beside the databank as a late file, and the next rewrite takes in what came
// since and removes it once the writer has closed it.
TEST_F(LateWritesTest, AWriterThatHoldsTheMovedFileLeavesALateFileTakenInLater) {
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\n");
  std::unique_ptr<tovik::testing::PlainAppender> held;
  bool wrote = false;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op == "Rename" && path == kData && target == kSwap && !held) held = Appender();
    if (op == "OtherWriters" && held && !wrote) {
      wrote = true;
      held->Write("w1=1\r\nw2=");  // a line still being written when the rewrite gives up
    }
  };
  db.Set(kData, "a", "longer");
  fs.before = nullptr;
  EXPECT_EQ(Get(kData), "a=longer\r\nw1=1\r\n");
  EXPECT_FALSE(Has(kSwap));
  ASSERT_EQ(Beside().size(), 1u);
  EXPECT_TRUE(Beside()[0].starts_with("data.txt.late-"));

  held->Write("2\r\nw3=3\r\n");
  held.reset();
  db.RemoveEntry(kData, "nothing");
  EXPECT_EQ(Get(kData), "a=longer\r\nw1=1\r\nw2=2\r\nw3=3\r\n");
  EXPECT_TRUE(Beside().empty());
}

// On a shared folder nobody can tell who writes: a line that another computer writes can be
// seen half-way when the rewrite reads it (the first page of its write), its rest a moment later.
// The line goes in whole, its key with its value; before, the half line went in as an entry of
// its own ("w2=") and its rest as another ("2").
TEST_F(LateWritesTest, WhereWritersCannotBeToldAHalfLineGoesInWholeOnceTheFileStandsStill) {
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\n");
  fs.writers = platform::Writers::kUnknown;
  std::unique_ptr<tovik::testing::PlainAppender> held;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op == "Rename" && path == kData && target == kSwap && !held) {
      held = Appender();
      held->Write("w2=");
    }
  };
  tp.clock.on_sleep = [&](double) {
    if (held) held->Write("2\r\n");
    held.reset();
  };
  db.Set(kData, "a", "longer");
  EXPECT_EQ(Get(kData), "w2=2\r\na=longer\r\n");
}

// The rewrite reads a line that a writer is still writing: the half line is not taken for an
// entry (nor dropped as one ending in "="); it comes in whole once the writer is done.
TEST_F(LateWritesTest, AHalfWrittenLastLineIsTakenInOnceWhole) {
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\n");
  std::unique_ptr<tovik::testing::PlainAppender> held;
  int asked = 0;
  fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op == "Rename" && path == kData && target == kSwap && !held) {
      held = Appender();
      held->Write("w1=1\r\nw2=");
    }
    // Still writing while the rewrite reads, done by the time it takes in the late lines.
    if (op == "OtherWriters" && held && ++asked > 600) {
      held->Write("2\r\n");
      held.reset();
    }
  };
  db.Set(kData, "a", "longer");
  EXPECT_EQ(Get(kData), "w1=1\r\na=longer\r\nw2=2\r\n");
  EXPECT_FALSE(Has(kSwap));
  EXPECT_TRUE(Beside().empty());
}

// A file edited by hand whose last line lacks its line break: nobody writes it, so its last line
// is an entry like any other (here the one that is removed).
TEST_F(LateWritesTest, ALastLineWithoutItsLineBreakIsAnEntryWhenNobodyWrites) {
  InitWithTemp();
  Put(kData, "a=1\r\ncount=5");
  db.RemoveEntry(kData, "count");
  EXPECT_EQ(Get(kData), "a=1\r\n");
  EXPECT_TRUE(Beside().empty());
}

// Where the system cannot tell who writes, every moved file stays as a late file until it has
// stood unchanged for a while; what arrives in one meanwhile is taken in once.
TEST_F(LateWritesTest, WithoutAnAnswerALateFileGoesOnlyOnceItHasStoodQuiet) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  fs.writers = platform::Writers::kUnknown;
  db.Set(kData, "a", "longer");
  ASSERT_EQ(Beside().size(), 1u);
  tp.real_fs.OpenAppend("C:\\Data\\" + Beside()[0])->Write("w=1\r\n");
  db.Set(kData, "a", "longer still");
  EXPECT_EQ(Get(kData), "a=longer still\r\nw=1\r\n");
  const std::vector<std::string> kept = Beside();
  ASSERT_EQ(kept.size(), 2u);  // the first, its line taken in, and the second rewrite's own

  for (const std::string& name : kept) {
    const auto host = tp.real_fs.HostPath("C:\\Data\\" + name);
    std::filesystem::last_write_time(
        host, std::filesystem::last_write_time(host) - std::chrono::seconds(60));
  }
  db.RemoveEntry(kData, "nothing");
  EXPECT_EQ(Get(kData), "a=longer still\r\nw=1\r\n");
  const std::vector<std::string> now = Beside();
  ASSERT_EQ(now.size(), 1u);  // this rewrite's own
  EXPECT_NE(now[0], kept[0]);
  EXPECT_NE(now[0], kept[1]);
}

// On a shared folder (whose other computers' writers no lease shows) a late file that has not
// grown is left unopened until its quiet time; one that grew is taken in at once.
TEST_F(LateWritesTest, OnASharedFolderALateFileThatHasNotGrownIsNotOpenedAgain) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  fs.writers = platform::Writers::kUnknown;
  fs.shared = true;
  db.Set(kData, "a", "longer");
  ASSERT_EQ(Beside().size(), 1u);
  const std::string first = "C:\\Data\\" + Beside()[0];
  int opened = 0;
  fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "OpenRead" && path == first) ++opened;
  };
  db.Set(kData, "a", "longer still");
  EXPECT_EQ(opened, 0);
  tp.real_fs.OpenAppend(first)->Write("w=1\r\n");
  db.Set(kData, "a", "longest of them all");
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(Get(kData), "a=longest of them all\r\nw=1\r\n");
}

// A late file that a stopped program left is taken in by the next rewrite; what merely looks
// like one (another databank's, a folder, a name that is no late file's) is left alone.
TEST_F(LateWritesTest, LeftLateFilesAreTakenInAndLookAlikesLeftAlone) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  Put("C:\\Data\\data.txt.late-0-0123abcd", "left=1\r\n");
  Put("C:\\Data\\data.txt.late-5-0123abcd", "b=1\r\nleft2=2\r\n");  // its first line taken
  Put("C:\\Data\\data.txt.late-x-0123abcd", "bad=1\r\n");
  Put("C:\\Data\\data.txt.late-0-0123ABCDX", "bad=2\r\n");
  Put("C:\\Data\\other.txt.late-0-0123abcd", "bad=3\r\n");
  tp.real_fs.CreateDirectories("C:\\Data\\data.txt.late-0-89abcdef");
  db.RemoveEntry(kData, "nothing");
  const std::string content = Get(kData);
  EXPECT_EQ(content.find("bad"), std::string::npos) << content;
  EXPECT_NE(content.find("left=1\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("left2=2\r\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("b=1"), std::string::npos) << content;
  EXPECT_EQ(Beside().size(), 4u);
}

// A late file that bears the token of a new file still beside the databank was named by a
// rewrite that stopped before it put that new file in place: what it says was taken never went
// in, and all of it is taken in.
TEST_F(LateWritesTest, ALateFileOfARewriteThatNeverPutItsNewFileInPlaceCountsNothingTaken) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  Put("C:\\Data\\data.txt.new-0badf00d", "a=1\r\nb=1\r\n");  // left by the stopped rewrite
  Put("C:\\Data\\data.txt.late-5-0badf00d", "b=1\r\nc=1\r\n");
  db.RemoveEntry(kData, "nothing");
  EXPECT_EQ(Get(kData), "a=1\r\nb=1\r\nc=1\r\n");
  // Its late file taken in, the stopped rewrite's new file tells nothing more: it goes too.
  EXPECT_EQ(Beside(), std::vector<std::string>{});
}

// A program stopped while it takes in late lines: they go into the databank by an append, and
// the late file's count says afterwards that they did. Stopped between the two, the next rewrite
// took them in again; now the late file names, for that moment, where they went, and the next
// rewrite asks the databank. Each case stops at one step (as a kill would: nothing after it
// runs) and lets a fresh program rewrite the databank: every late line is there once.
struct Stopped {};

struct StopCase {
  const char* what;
  const char* op;         // the operation ahead of which the program stops
  const char* path_part;  // in its path; "" for any
  bool once_journaled;    // only once a late file names where its lines go
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class StoppedTakingInTest : public LateWritesTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  // Hooks the file system to stop the program at the case's step (`also` plays other programs
  // first).
  void StopAtTheCase(const std::function<void(const std::string&, const std::string&)>& also) {
    fs.before = [this, also](const std::string& op, const std::string& path,
                             const std::string& target) {
      if (also) also(op, path);
      if (op == "Rename" && std::count(target.begin(), target.end(), '-') >= 4 &&
          target.find(".late-") != std::string::npos) {
        journaled = true;
      }
      const StopCase& c = GetParam();
      // The databank's folder may be reached by another name (a network path).
      const std::string part = c.path_part == std::string("C:\\Data") ? folder : c.path_part;
      if (op == c.op && path.find(part) != std::string::npos && (journaled || !c.once_journaled)) {
        fs.before = nullptr;
        throw Stopped{};
      }
    };
  }
  // A program started afterwards, rewriting the databank.
  void NextProgramRewrites(const std::string& path = kData) {
    fs.before = nullptr;
    Databank next(tp.real_fs, tp.clock, tp.env);
    next.InitDatabankAccess();
    next.RemoveEntry(path, "nothing");
  }
  // C:\Data served as \\server\fam too (false where a network path leads to no folder here).
  bool ServeDataAsShare() {
    folder = tovik::testing::kServedShare;
    return tovik::testing::ServeAsShare(tp, "C:\\Data");
  }
  static constexpr const char* kOnShare = "\\\\server\\fam\\data.txt";
  std::string folder = "C:\\Data";  // the databank's folder as the program names it
  static size_t Count(const std::string& content, const std::string& line) {
    size_t n = 0;
    for (size_t at = content.find(line); at != std::string::npos; at = content.find(line, at + 1)) {
      ++n;
    }
    return n;
  }
  bool journaled = false;
};

// A late file that an earlier rewrite left, swept by the next one.
TEST_P(StoppedTakingInTest, ALeftLateFilesLinesComeInOnce) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  Put("C:\\Data\\data.txt.late-0-0badf00d", "b=2\r\n");
  StopAtTheCase(nullptr);
  EXPECT_THROW(db.Set(kData, "a", "a longer value"), Stopped);
  NextProgramRewrites();
  const std::string content = Get(kData);
  EXPECT_EQ(Count(content, "b=2\r\n"), 1u) << content;
  EXPECT_EQ(Count(content, "a=a longer value\r\n"), 1u) << content;
  EXPECT_TRUE(Beside().empty());
}

// A line that a program holding the old content open wrote after the rewrite had read it.
TEST_P(StoppedTakingInTest, AMovedDatabanksLateLineComesInOnce) {
  if (!InitWhereHeldFilesMove()) GTEST_SKIP() << "a file held by a writer does not move here";
  Put(kData, "a=1\r\n");
  std::unique_ptr<tovik::testing::PlainAppender> held;
  bool wrote = false;
  StopAtTheCase([&](const std::string& op, const std::string& path) {
    if (op == "Rename" && path == kData && !held && !wrote) held = Appender();
    if (op == "OtherWriters" && held && !wrote) {
      wrote = true;
      held->Write("late=1\r\n");
      held.reset();
    }
  });
  EXPECT_THROW(db.Set(kData, "a", "a longer value"), Stopped);
  ASSERT_TRUE(wrote);
  NextProgramRewrites();
  const std::string content = Get(kData);
  EXPECT_EQ(Count(content, "late=1\r\n"), 1u) << content;
  EXPECT_EQ(Count(content, "a=a longer value\r\n"), 1u) << content;
  EXPECT_TRUE(Beside().empty());
  EXPECT_FALSE(Has(kSwap));
}

// The same for a databank named by a network path that leads to this computer's own disk: it
// is shared with other computers, but what this program does there it does on its disk.
TEST_P(StoppedTakingInTest, ALeftLateFilesLinesComeInOnceOnAShareOfThisComputer) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  Put("C:\\Data\\data.txt.late-0-0badf00d", "b=2\r\n");
  if (!ServeDataAsShare()) GTEST_SKIP() << "a network path is no folder of this computer here";
  StopAtTheCase(nullptr);
  EXPECT_THROW(db.Set(kOnShare, "a", "a longer value"), Stopped);
  NextProgramRewrites(kOnShare);
  const std::string content = Get(kData);
  EXPECT_EQ(Count(content, "b=2\r\n"), 1u) << content;
  EXPECT_EQ(Count(content, "a=a longer value\r\n"), 1u) << content;
  // A shared folder keeps late files for their quiet time: each is counted as taken whole.
  for (const std::string& name : Beside()) {
    EXPECT_TRUE(tovik::testing::IsLateFileTakenWhole(tp, "C:\\Data", "data.txt", name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StoppedTakingInTest,
    ::testing::Values(
        StopCase{"BeforeTheLateFileSaysWhereItsLinesGo", "FlushFolder", "C:\\Data", true},
        StopCase{"BeforeTheLinesGoIn", "Write", "data.txt", true},
        StopCase{"AfterTheLinesWentInBeforeTheLateFileCountsThem", "Rename", ".late-", true},
        StopCase{"AfterTheLinesWentInBeforeTheLateFileGoes", "Remove", ".late-", true},
        // Also where nothing is journaled: the first late file's removal stops the program.
        StopCase{"BeforeTheFirstLateFileGoes", "Remove", ".late-", false},
        StopCase{"AfterTheLinesWentInBeforeTheSwapFileGoes", "Remove", "DSP.", true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace qen::databank
