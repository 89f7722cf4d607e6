// The Windows side's file system in its own ways: a writer's open file that nobody renames or
// deletes, readers that keep nobody from either, the stamp read from the open handle, patterns
// that name no file, and the paths handed to the system.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <qen/error.h>
#include "platform/file_system_rules.h"
#include "platform/windows/windows_side.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

// The tests run the real WindowsFileSystem on a temporary folder and check each result from a
// second side, because prefix reads and writes the same files that fs reaches by their C: names.
// An open reader or writer is often the state under test, so the point where it is opened or reset
// decides what a later rename, delete or stamp must do. Failures are expected as SystemError, with
// operation, reason, path or kind compared. The last test touches no files and compares only the
// path strings that SystemPath builds.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  WindowsFileSystemTest() : fs(prefix.host_dir()) {}

  // Declared before fs, since members are initialised in this order and fs takes its root from
  // prefix.
  tovik::testing::TempPrefix prefix;
  WindowsFileSystem fs;
};

TEST_F(WindowsFileSystemTest, AnOpenWritersFileIsNeitherRenamedNorDeletedUntilItCloses) {
  prefix.Write("C:\\q\\a.POF", "first\r\n");
  auto writer = fs.OpenAppend("C:\\q\\a.POF");
  // Caught by hand because the reason and kind are checked too. ADD_FAILURE only records, so the
  // test goes on if the rename succeeds.
  try {
    fs.Rename("C:\\q\\a.POF", "C:\\q\\swap.TMP");
    ADD_FAILURE() << "renamed under its writer";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.operation(), "Rename");
    EXPECT_EQ(e.reason(), "in use by another program");
    EXPECT_EQ(e.kind(), SystemError::Kind::kInUse);
  }
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { fs.Remove("C:\\q\\a.POF"); }, "Remove", "C:\\q\\a.POF"));
  writer->Write("second\r\n");
  // The writer must close first: with its handle open, the rename below would be refused as the
  // one above was.
  writer.reset();
  fs.Rename("C:\\q\\a.POF", "C:\\q\\swap.TMP");
  EXPECT_EQ(prefix.Read("C:\\q\\swap.TMP"), "first\r\nsecond\r\n");
  EXPECT_FALSE(prefix.Exists("C:\\q\\a.POF"));
}

TEST_F(WindowsFileSystemTest, AReaderKeepsNobodyFromRenamingOrDeletingItsFile) {
  prefix.Write("C:\\db.txt", "old\r\n");
  auto reader = fs.OpenRead("C:\\db.txt");
  fs.Rename("C:\\db.txt", "C:\\db.swap");
  prefix.Write("C:\\db.txt", "new\r\n");
  char buffer[16] = {};
  // By now the name belongs to a second file with other text, so "old" can come only from the
  // handle opened before the rename.
  EXPECT_EQ(std::string(buffer, reader->Read(buffer, sizeof buffer)), "old\r\n")
      << "the reader keeps the file it opened";
  // The reader is still open, so a delete that its handle blocked would throw here.
  fs.Remove("C:\\db.swap");
  reader.reset();  // Windows lets the name go with the last handle
  EXPECT_FALSE(prefix.Exists("C:\\db.swap"));
  EXPECT_EQ(prefix.Read("C:\\db.txt"), "new\r\n");
}

TEST_F(WindowsFileSystemTest, TheStampComesFromTheHandleAndFollowsTheFile) {
  prefix.Write("C:\\f.txt", "12345");
  const auto by_name = fs.Stamp("C:\\f.txt");
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(by_name->size, 5);
  auto reader = fs.OpenRead("C:\\f.txt");
  EXPECT_EQ(reader->Stamp(), by_name);

  fs.Rename("C:\\f.txt", "C:\\g.txt");
  const auto moved = fs.Stamp("C:\\g.txt");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->inode, by_name->inode) << "the file index stays with the file";
  EXPECT_EQ(moved->device, by_name->device);
  EXPECT_EQ(reader->Stamp(), moved) << "the open handle still names the same file";
  // The bound is 10^18 ns, or 10^9 seconds after 1970, which falls in 2001. Windows file times
  // count from 1601; in nanoseconds such a count would now pass the signed 64-bit limit of about
  // 9.2 * 10^18.
  EXPECT_GT(moved->mtime_ns, int64_t{1000000000} * 1000000000) << "counted from 1970, no overflow";

  prefix.Write("C:\\f.txt", "54321");  // another file of the same size at the old name
  const auto other = fs.Stamp("C:\\f.txt");
  ASSERT_TRUE(other.has_value());
  // The first file still exists as g.txt, so its index cannot have been reused for the new one.
  EXPECT_NE(other->inode, by_name->inode);
  EXPECT_NE(*other, *by_name);

  // The temporary writer is destroyed at the end of this statement, so its handle is closed before
  // the size, 5 + 1 = 6, is read.
  fs.OpenAppend("C:\\g.txt")->Write("6");
  EXPECT_EQ(fs.Stamp("C:\\g.txt")->size, 6);
  EXPECT_EQ(reader->Stamp()->size, 6) << "the open handle sees its file as it is now";
}

TEST_F(WindowsFileSystemTest, NamesHoldingPatternsNameNoFile) {
  prefix.Write("C:\\Data\\bank.txt", "k=v\r\n");
  // The system's search calls would expand these: bank.tx? matches bank.txt, which exists. A
  // lookup passing them on unchecked would find a file.
  for (const char* path : {"C:\\Data\\*.txt", "C:\\Data\\bank.tx?", "C:\\Data\\*"}) {
    EXPECT_FALSE(fs.Stat(path).has_value()) << path;
    EXPECT_FALSE(fs.Stamp(path).has_value()) << path;
  }
  EXPECT_TRUE(fs.Stat("C:\\Data\\bank.txt").has_value());
}

// An append's turn that another program keeps (it was stopped while appending) is waited for a
// bounded time: then the call fails, naming the file, instead of hanging.
TEST_F(WindowsFileSystemTest, AnAppendTurnKeptByAStoppedProgramFailsTheCallInsteadOfHanging) {
  rules::SetLockPatience(0.2);
  // Puts the patience back on every way out, including the early return of a failed ASSERT, so
  // later tests do not inherit the short wait.
  struct Restore {
    ~Restore() { rules::SetLockPatience(60); }
  } restore;
  const std::string path = "C:\\q.POF";
  prefix.Write(path, "---\r\nentry\r\n");
  // Sharing everything lets fs open the file beside this handle, so the calls fail on the locked
  // byte and not on the open.
  const HANDLE stopped = CreateFileW(std::filesystem::path(prefix.Host(path)).wstring().c_str(),
                                     GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(stopped, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // LockFileEx takes the 64-bit offset in two halves through OVERLAPPED; one byte is locked there.
  at.Offset = static_cast<DWORD>(rules::kAppendLockByte & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(rules::kAppendLockByte >> 32);
  ASSERT_TRUE(
      LockFileEx(stopped, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  const std::function<void()> calls[] = {
      [&] { fs.OpenAppend(path)->AppendLines("x\r\n"); },
      [&] { fs.OpenRead(path)->WaitForAppends(); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const SystemError& e) {
      EXPECT_EQ(e.path(), path);
      EXPECT_NE(e.reason().find("append has kept its turn"), std::string::npos) << e.reason();
      EXPECT_EQ(e.kind(), SystemError::Kind::kInUse);
    }
  }
  // Closing the handle releases its lock. The single x line expected below also shows that the
  // timed-out append wrote nothing.
  CloseHandle(stopped);
  fs.OpenAppend(path)->AppendLines("x\r\n");
  EXPECT_EQ(prefix.Read(path), "---\r\nentry\r\nx\r\n");
}

TEST(WindowsSystemPathTest, DrivesBecomeFoldersOfTheStandInDrivesAndDotsStayInside) {
  const WindowsFileSystem stand_in("D:\\Drives\\");
  const WindowsFileSystem own;
  struct Case {
    const char* path;
    const char* stand_in;
    const char* own;
  };
  // In the third case the first ".." removes a and the other two find nothing left to remove,
  // giving \b. A share's dots stop at server and share name, so fam survives two of them. A path
  // without a drive goes to C:, and Z: stays as it is on both sides.
  const Case cases[] = {
      {"C:\\FileLoc", "D:\\Drives\\drive_c\\FileLoc", "C:\\FileLoc"},
      {"e:/a/./b//c", "D:\\Drives\\drive_e\\a\\b\\c", "E:\\a\\b\\c"},
      {"C:\\a\\..\\..\\..\\b", "D:\\Drives\\drive_c\\b", "C:\\b"},
      {"\\Temp\\x", "D:\\Drives\\drive_c\\Temp\\x", "C:\\Temp\\x"},
      {"Z:\\usr\\bin", "Z:\\usr\\bin", "Z:\\usr\\bin"},
      {"C:", "D:\\Drives\\drive_c\\", "C:\\"},
      // A network share: to the system as it is, or a folder of the stand-in drives.
      {"\\\\server\\fam\\a.txt", "D:\\Drives\\dosdevices\\unc\\server\\fam\\a.txt",
       "\\\\server\\fam\\a.txt"},
      {"//server/fam/../../x", "D:\\Drives\\dosdevices\\unc\\server\\fam\\x", "\\\\server\\fam\\x"},
      {"\\\\server\\fam", "D:\\Drives\\dosdevices\\unc\\server\\fam\\", "\\\\server\\fam\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stand_in.SystemPath(c.path), c.stand_in) << c.path;
    EXPECT_EQ(own.SystemPath(c.path), c.own) << c.path;
  }
}

}  // namespace
}  // namespace qen::platform
