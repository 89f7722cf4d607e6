// CreateDatabank and DeleteDatabank with "INTERNAL FLAG", "TDS" and "Unreal delete".
#include <string>

#include <qen/error.h>
#include "common/text.h"
#include "databank/tests/databank_fixture.h"
#include "platform/date_text.h"

namespace qen::databank {
namespace {

// The clock is set before the call because the new "TDS" line is built from it. 9 * 3600 + 5 * 60
// + 7.25 seconds come out as 09:05:07, so the quarter second is dropped.
TEST_F(DatabankTest, CreateDatabankWritesTheTwoLines) {
  InitWithTemp();
  tp.clock.Set(2001, 2, 3, 9 * 3600 + 5 * 60 + 7.25);
  db.CreateDatabank(kData);
  // The whole file is compared, which pins the order of the lines, the blanks around "=" and the
  // CR LF after the last one; the queries then give the values without those blanks.
  EXPECT_EQ(Get(kData), "INTERNAL FLAG = EXISTS!\r\nTDS = 09:05:07 02-03-2001\r\n");
  EXPECT_EQ(db.Query(kData, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_EQ(db.Query(kData, "TDS"), "09:05:07 02-03-2001");
}

// "TDS=x" is no time at all, yet it is kept: an entry that is present is not rewritten, nor are
// blanks put around its "=".
TEST_F(DatabankTest, CreateDatabankOnACompleteDatabankChangesNothing) {
  InitWithTemp();
  const std::string content = "a=1\r\nINTERNAL FLAG=EXISTS!\r\nTDS=x\r\n";
  Put(kData, content);
  db.CreateDatabank(kData);
  EXPECT_EQ(Get(kData), content);
}

TEST_F(DatabankTest, CreateDatabankCompletesAnExistingDatabank) {
  InitWithTemp();
  Put(kData, "a=1\r\nINTERNAL FLAG=exists!\r\n");
  // Taken before the call, since completing the file writes to it and so changes its modification
  // time. The expected "TDS" is this earlier time and not that of the clock.
  const auto before = tp.real_fs.Stat(kData);
  ASSERT_TRUE(before);
  db.CreateDatabank(kData);
  const std::string modified =
      text::FormatDate(before->modified) + " " + text::FormatTime(before->modified);
  EXPECT_EQ(db.Query(kData, "TDS"), modified);
  EXPECT_EQ(db.Query(kData, "INTERNAL FLAG"), "EXISTS!");  // exact letter case required
  EXPECT_EQ(db.Query(kData, "a"), "1");
}

TEST_F(DatabankTest, CreateDatabankCompletesAFileThatAppearedMeanwhile) {
  InitWithTemp();
  // The hook runs before each file operation. `done` lives in the mutable lambda, so the file
  // appears just ahead of the first "CreateNew" and a later attempt finds it as it was left.
  fs.before = [this, done = false](const std::string& op, const std::string& path,
                                   const std::string&) mutable {
    if (op == "CreateNew" && path == kData && !done) {
      Put(kData, "mine=1\r\n");  // another program created it after the test for it
      done = true;
    }
  };
  db.CreateDatabank(kData);
  // The other program's entry must survive beside the two added ones: losing the race may not end
  // in an overwritten file.
  EXPECT_EQ(db.Query(kData, "mine"), "1");
  EXPECT_EQ(db.Query(kData, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_NE(db.Query(kData, "TDS"), "");
}

TEST_F(DatabankTest, CreateDatabankInAMissingFolderFails) {
  InitWithTemp();
  EXPECT_TRUE(tovik::testing::FailsWith([&] { db.CreateDatabank("C:\\NoSuchFolder\\x.txt"); },
                                        "CreateNew", "C:\\NoSuchFolder\\x.txt"));
}

TEST_F(DatabankTest, UnrealDeleteOnlyFlagsAndCreateRevives) {
  InitWithTemp();
  tp.clock.Set(2001, 2, 3, 9 * 3600 + 5 * 60 + 7);
  db.CreateDatabank(kData);
  // The blanks around "yes" are deliberate: the value must count as a yes all the same.
  db.Set(kData, "Unreal delete", " yes ");
  db.Set(kData, "keep", "me");
  db.DeleteDatabank(kData);
  ASSERT_TRUE(Has(kData));
  EXPECT_EQ(db.Query(kData, "INTERNAL FLAG"), "DELETED!");
  EXPECT_EQ(db.Query(kData, "keep"), "me");
  // Deleting a databank already flagged must neither remove the file nor turn the flag back.
  db.DeleteDatabank(kData);
  EXPECT_EQ(db.Query(kData, "INTERNAL FLAG"), "DELETED!");
  db.CreateDatabank(kData);
  EXPECT_EQ(db.Query(kData, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_EQ(db.Query(kData, "TDS"), "09:05:07 02-03-2001");
}

TEST_F(DatabankTest, DeleteDatabankRemovesExactlyTheOneFile) {
  InitWithTemp();
  // With "no" the delete is a real one, unlike in the test before.
  Put(kData, "Unreal delete=no\r\n");
  Put("C:\\Data\\data.txt.bak", "a=1\r\n");
  Put("C:\\Data\\other.txt", "a=1\r\n");
  db.DeleteDatabank("C:\\Data\\*.txt");  // no pattern: no such file, nothing happens
  // Read as a wildcard, the "?" would stand for the last "t" and hit data.txt.
  db.DeleteDatabank("C:\\Data\\data.tx?");
  EXPECT_TRUE(Has(kData));
  EXPECT_TRUE(Has("C:\\Data\\other.txt"));
  db.DeleteDatabank(kData);
  EXPECT_FALSE(Has(kData));
  EXPECT_TRUE(Has("C:\\Data\\data.txt.bak"));
  EXPECT_TRUE(Has("C:\\Data\\other.txt"));
  db.DeleteDatabank(kData);  // missing: nothing to do
}

TEST_F(DatabankTest, DeleteDatabankThatCannotRemoveFails) {
  InitWithTemp();
  Put(kData, "a=1\r\n");
  // Without an "Unreal delete" entry the call goes on to "Remove", where the failure is planted.
  // The error has to name the full path, though the plant matches on a part of it.
  fs.FailOn("Remove", "data.txt");
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { db.DeleteDatabank(kData); }, "Remove", "C:\\Data\\data.txt"));
  EXPECT_TRUE(Has(kData));
}

}  // namespace
}  // namespace qen::databank
