// A rewrite killed before its new file went in leaves that file beside the databank; a later
// rewrite removes it, and nothing else: never a live rewrite's, never one that a late file's
// token still ties to a stopped rewrite, never a file or link whose name merely looks alike.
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

}  // namespace
}  // namespace qen::databank
