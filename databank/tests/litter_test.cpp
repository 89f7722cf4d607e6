// A rewrite killed before its new file went in leaves that file beside the databank; a later
// rewrite removes it, and nothing else: never a live rewrite's, never one that a late file's
// token still ties to a stopped rewrite, never a file or link whose name merely looks alike.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "databank/tests/databank_fixture.h"

namespace qen::databank {
namespace {

class LitterTest : public DatabankTest {
 protected:
  void SetUp() override {
    InitWithTemp();
    Put(kData, "a=1\r\nb=2\r\n");
  }
  // A rewrite by the standard method (a longer value).
  void Rewrite() { db.Set(kData, "b", "a longer value"); }
};

TEST_F(LitterTest, ALaterRewriteRemovesOnlyTheNewFilesOfStoppedRewrites) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"C:\\Data\\data.txt.new-0123abcd", true},    // a stopped rewrite's
      {"C:\\Data\\data.txt.new-0123abc", false},    // too short
      {"C:\\Data\\data.txt.new-0123abcg", false},   // not our digits
      {"C:\\Data\\data.txt.new-0123abcd9", false},  // too long
      {"C:\\Data\\other.txt.new-0123abcd", false},  // another databank's
      {"C:\\Data\\data.txt.old-0123abcd", false},   // not a new file
  };
  for (const Case& c : cases) Put(c.name, "x=1\r\n");
  Rewrite();
  EXPECT_EQ(tp.prefix.Value(kData, "b"), "a longer value");
  for (const Case& c : cases) EXPECT_EQ(Has(c.name), !c.removed) << c.name;
}

TEST_F(LitterTest, ALiveRewritesNewFileIsNeverTaken) {
  const std::string live = "C:\\Data\\data.txt.new-feedbeef";
  Put(live, "half of a new content");
  const auto held = tp.real_fs.TryLock(live);  // as its rewrite holds it
  ASSERT_NE(held, nullptr);
  Rewrite();
  EXPECT_EQ(Get(live), "half of a new content");
}

// On a shared folder a lock taken on another computer need not show here: a new file that
// nobody seems to hold goes only once it has stood unchanged for 30 s.
TEST_F(LitterTest, OnASharedFolderANewFileGoesOnlyOnceItHasStoodStill) {
  fs.shared = true;
  const std::string recent = "C:\\Data\\data.txt.new-0123abcd";
  const std::string old = "C:\\Data\\data.txt.new-4567abcd";
  Put(recent, "a live rewrite's, on another computer\r\n");
  Put(old, "a stopped rewrite's\r\n");
  const std::string old_host = tp.prefix.Host(old);
  std::filesystem::last_write_time(
      old_host, std::filesystem::last_write_time(old_host) - std::chrono::seconds(40));
  Rewrite();
  EXPECT_TRUE(Has(recent));
  EXPECT_FALSE(Has(old));
}

TEST_F(LitterTest, ANewFileThatALateFileNamesStays) {
  // The record of a stopped rewrite bears its new file's token: while the new file stands, the
  // record's lines count as not taken in.
  const std::string fresh = "C:\\Data\\data.txt.new-abad1dea";
  Put(fresh, "");
  const std::string late = "C:\\Data\\data.txt.late-0-abad1dea";
  Put(late, "");
  // Its writer still holds it: the late file stays, and so does the new file its name ties to.
  const auto writer = tp.real_fs.OpenAppend(late);
  Rewrite();
  EXPECT_TRUE(Has(late));
  EXPECT_TRUE(Has(fresh));
}

TEST_F(LitterTest, ALinkNamedLikeANewFileIsLeftAlone) {
  Put("C:\\Data\\target.txt", "mine\r\n");
  std::error_code refused;
  std::filesystem::create_symlink(tp.prefix.Host("C:\\Data\\target.txt"),
                                  tp.prefix.Host("C:\\Data") + "/data.txt.new-cafe0123", refused);
  if (refused) GTEST_SKIP() << "no symbolic links here: " << refused.message();
  Rewrite();
  EXPECT_TRUE(std::filesystem::is_symlink(tp.prefix.Host("C:\\Data") + "/data.txt.new-cafe0123"));
  EXPECT_EQ(Get("C:\\Data\\target.txt"), "mine\r\n");
}

// A program killed right after it claimed a leftover whose new content had gone in leaves it
// under the claimed name, beside its record (the same file under a late file's name). A later
// rewrite takes in the record and removes that name too, and nothing else claimed: not a file
// under a name that merely looks alike, not another file, not one that a live program holds.
class ClaimedLeftoverTest : public DatabankTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Like sshfs: files numbered by name, one link each, times in whole seconds.
    fs.numbered_by_name = GetParam();
    fs.without_birth_times = GetParam();
    fs.whole_second_times = GetParam();
    InitWithTemp();
    // The killed rewrite's new content in place; its old content, with a line that a program
    // holding it open wrote after the move, claimed and recorded as taken up to that line.
    Put(kData, "a=1\r\nb=5\r\n");
    Put(claimed, "a=1\r\nb=2\r\nc=3\r\n");
    tp.real_fs.Link(claimed, std::string(kData) + ".late-10-0badf00d");
  }
  static constexpr const char* kClaimed = "C:\\TEMP\\DSP.Data.data.txt.TMP.leftover-";
  const std::string claimed = std::string(kClaimed) + "01-03-2027-18.41.33";
};

TEST_P(ClaimedLeftoverTest, ALaterRewriteRemovesItsNameOnceItsContentIsIn) {
  struct Case {
    const char* suffix;
    bool same_file;  // another name of the claimed file, or a file of its own
    bool removed;
  };
  const Case cases[] = {
      {"01-03-2027-18.41.33-2", true, true},            // claimed under the next free number
      {"01-03-2027-18.41.33-unexpected", true, false},  // moved aside on purpose
      {"01-03-2027-18.41", true, false},                // merely looks alike
      {"01-03-2027-18.41.34", false, false},            // another leftover
  };
  for (const Case& c : cases) {
    const std::string name = std::string(kClaimed) + c.suffix;
    if (c.same_file) {
      tp.real_fs.Link(claimed, name);
    } else {
      Put(name, "x=1\r\n");
    }
  }
  db.Set(kData, "b", "a longer value");
  EXPECT_EQ(Get(kData), "a=1\r\nb=a longer value\r\nc=3\r\n");
  EXPECT_FALSE(Has(claimed));
  EXPECT_FALSE(Has(std::string(kData) + ".late-10-0badf00d"));
  for (const Case& c : cases) {
    EXPECT_EQ(Has(std::string(kClaimed) + c.suffix), !c.removed) << c.suffix;
  }
}

TEST_P(ClaimedLeftoverTest, OneThatALiveProgramHoldsIsLeftToIt) {
  const std::unique_ptr<platform::InputFile> dealer = tp.real_fs.OpenRead(claimed);
  const std::unique_ptr<platform::FileLock> held = dealer->TryLockShared();
  ASSERT_NE(held, nullptr);
  db.Set(kData, "b", "a longer value");
  EXPECT_EQ(Get(kData), "a=1\r\nb=a longer value\r\nc=3\r\n");
  EXPECT_TRUE(Has(claimed));
}

INSTANTIATE_TEST_SUITE_P(Mounts, ClaimedLeftoverTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LikeSshfs" : "Local");
                         });

}  // namespace
}  // namespace qen::databank
