// The Linux side's file system in its own ways: Windows paths mapped into a drive prefix (the
// host paths, letter case of new names and folders), times set on the host, a second file system.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qen/error.h>
#include "platform/file_system_rules.h"
#include "platform/linux/posix.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystemTest() : fs(prefix.host_dir()) {}

  tovik::testing::TempPrefix prefix;
  PosixFileSystem fs;
};

TEST_F(PosixFileSystemTest, HostPathMatchesFoldersAndNamesIgnoringCase) {
  prefix.Write("C:\\Data\\Tovik.CFG", "a = b\r\n");
  EXPECT_EQ(fs.HostPath("c:\\data\\TOVIK.CFG"), prefix.Host("C:\\Data\\Tovik.CFG"));
  // A missing file: its folder matched, its name as given.
  EXPECT_EQ(fs.HostPath("c:\\DATA\\New.log"), prefix.Host("C:\\Data\\New.log"));
}

// A network path is shared by its name: other computers may reach the same share. The file
// system under it is local where this computer maps the share to a folder of its own disk (as
// the computer that serves it does), and only there.
TEST_F(PosixFileSystemTest, ANetworkPathIsSharedWhateverFileSystemLiesUnderIt) {
  prefix.Write("C:\\Fam\\a.txt", "k=v\r\n");
  std::filesystem::create_directories(prefix.host_dir() + "/dosdevices/unc/server");
  std::filesystem::create_directory_symlink(prefix.Host("C:\\Fam"),
                                            prefix.host_dir() + "/dosdevices/unc/server/fam");
  EXPECT_TRUE(fs.IsShared("\\\\server\\fam\\a.txt"));
  EXPECT_FALSE(fs.OnSharedFileSystem("\\\\server\\fam\\a.txt"));
  EXPECT_FALSE(fs.IsShared("C:\\Fam\\a.txt"));
  EXPECT_FALSE(fs.OnSharedFileSystem("C:\\Fam\\a.txt"));
}

// Where a file and a folder bear the same name but for letter case, a folder of a path is the
// folder, even when the file comes first in byte order.
TEST_F(PosixFileSystemTest, FoldersOfAPathAreNeverFilesOfTheSameName) {
  prefix.Write("C:\\Shared\\A", "a file\r\n");
  prefix.Write("C:\\Shared\\a\\x.txt", "k=v\r\n");
  EXPECT_EQ(fs.HostPath("C:\\shared\\A\\X.TXT"), prefix.Host("C:\\Shared\\a\\x.txt"));
  fs.CreateDirectories("C:\\SHARED\\A\\Sub");
  EXPECT_TRUE(std::filesystem::is_directory(prefix.Host("C:\\Shared\\a\\Sub")));
}

TEST_F(PosixFileSystemTest, ModifiedIsTheLocalTimeToTheSecond) {
  prefix.Write("C:\\f", "x");
  timespec times[2] = {};
  tm local{};
  local.tm_year = 2004 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 13;
  local.tm_min = 5;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  times[0].tv_sec = times[1].tv_sec = mktime(&local);
  times[1].tv_nsec = 437500000;
  ASSERT_EQ(utimensat(AT_FDCWD, prefix.Host("C:\\f").c_str(), times, 0), 0);
  const auto info = fs.Stat("C:\\f");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified.year, 2004);
  EXPECT_EQ(info->modified.month, 12);
  EXPECT_EQ(info->modified.day, 31);
  EXPECT_EQ(info->modified.hour, 13);
  EXPECT_EQ(info->modified.minute, 5);
  EXPECT_EQ(info->modified.second, 9);
  EXPECT_EQ(info->stamp.mtime_ns % 1000000000, 437500000);
}

TEST_F(PosixFileSystemTest, StampChangesWhenAFileIsRewrittenWithinOneSecond) {
  prefix.Write("C:\\f", "12345");
  const std::string host = prefix.Host("C:\\f");
  timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = 1104498309;
  times[1].tv_nsec = 100000000;
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  const auto before = fs.Stat("C:\\f");
  prefix.Write("C:\\f", "54321");  // same size, same second
  times[1].tv_nsec = 200000000;
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  const auto after = fs.Stat("C:\\f");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->modified.second, after->modified.second);
  EXPECT_NE(before->stamp, after->stamp);

  // Replaced by another file of the same size and time: the identity tells them apart.
  prefix.Write("C:\\g", "abcde");
  ASSERT_EQ(utimensat(AT_FDCWD, prefix.Host("C:\\g").c_str(), times, 0), 0);
  fs.Rename("C:\\f", "C:\\old");
  fs.Rename("C:\\g", "C:\\f");
  const auto replaced = fs.Stat("C:\\f");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->stamp.mtime_ns, after->stamp.mtime_ns);
  EXPECT_NE(replaced->stamp, after->stamp);
  EXPECT_EQ(fs.Stat("C:\\f")->stamp, replaced->stamp) << "an unchanged file keeps its stamp";
}

TEST_F(PosixFileSystemTest, OpenAppendCreatesInTheExistingFolderKeepingTheGivenCase) {
  std::filesystem::create_directories(prefix.Host("C:\\Data"));
  {
    auto file = fs.OpenAppend("C:\\DATA\\New.Txt");
    EXPECT_EQ(file->initial_size(), 0);
    EXPECT_EQ(file->last_byte(), -1);
    file->Write("line\r\n");
  }
  EXPECT_EQ(prefix.Read("C:\\Data\\New.Txt"), "line\r\n");
  EXPECT_FALSE(std::filesystem::exists(prefix.Host("C:\\DATA")));
  {
    auto file = fs.OpenAppend("c:\\data\\NEW.TXT");  // the existing file, whatever its case
    EXPECT_EQ(file->initial_size(), 6);
    EXPECT_EQ(file->last_byte(), '\n');
    file->Write("more");
  }
  {
    auto file = fs.OpenAppend("C:\\Data\\New.Txt");
    EXPECT_EQ(file->last_byte(), 'e') << "an unterminated last line shows";
  }
  EXPECT_EQ(prefix.Read("C:\\Data\\New.Txt"), "line\r\nmore");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(prefix.Host("C:\\Data")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PosixFileSystemTest, OpenAppendMakesTheDriveRootOfC) {
  std::filesystem::remove_all(prefix.host_dir() + "/drive_c");
  PosixFileSystem fresh(prefix.host_dir());
  fresh.OpenAppend("C:\\FileLoc")->Write("x");
  EXPECT_EQ(prefix.Read("C:\\FileLoc"), "x");
}

// Windows itself renames so; under Wine such a rename succeeds and keeps the old letters.
TEST_F(PosixFileSystemTest, RenameCanChangeOnlyTheLetterCase) {
  prefix.Write("C:\\Temp\\status", "s");
  fs.Rename("C:\\Temp\\status", "C:\\Temp\\STATUS");
  EXPECT_EQ(fs.Stat("C:\\temp\\status")->stored_name, "STATUS");
}

TEST_F(PosixFileSystemTest, RenameAcrossFileSystemsSaysSo) {
  struct stat tmp, shm;
  if (stat(prefix.host_dir().c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 ||
      tmp.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system at hand";
  }
  tovik::testing::TempPrefix other;
  const std::string folder =
      "/dev/shm/" + std::filesystem::path(other.host_dir()).filename().string();
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(prefix.host_dir() + "/dosdevices");
  std::filesystem::create_directory_symlink(folder, prefix.host_dir() + "/dosdevices/s:");
  PosixFileSystem mapped(prefix.host_dir());
  prefix.Write("C:\\a", "a");
  try {
    mapped.Rename("C:\\a", "S:\\a");
    ADD_FAILURE() << "renamed across file systems";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.reason(), "cross-device");
    EXPECT_EQ(e.kind(), SystemError::Kind::kCrossDevice);
  }
  EXPECT_TRUE(prefix.Exists("C:\\a"));
  std::filesystem::remove_all(folder);
}

TEST_F(PosixFileSystemTest, CreateDirectoriesReusesFoldersIgnoringCase) {
  std::filesystem::create_directories(prefix.Host("C:\\Program Files"));
  fs.CreateDirectories("C:\\PROGRAM FILES\\Qen\\Temp\\");
  EXPECT_TRUE(std::filesystem::is_directory(prefix.Host("C:\\Program Files\\Qen\\Temp")));
  EXPECT_FALSE(std::filesystem::exists(prefix.Host("C:\\PROGRAM FILES")));
  fs.CreateDirectories("C:\\program files\\qen");  // already there: nothing to do
}

TEST_F(PosixFileSystemTest, WindowsPathOfAHostPath) {
  EXPECT_EQ(fs.WindowsPath(prefix.Host("C:\\Prog\\x")), "C:\\Prog\\x");
  EXPECT_EQ(fs.WindowsPath("/usr/bin"), "Z:\\usr\\bin");
}

// A lock that another program keeps (it was stopped while appending, or while renaming) is waited
// for a bounded time: then the call fails, naming the file and what held it, instead of hanging.
TEST_F(PosixFileSystemTest, ALockKeptByAStoppedProgramFailsTheCallInsteadOfHanging) {
  qen::platform::rules::SetLockPatience(0.2);
  struct Restore {
    ~Restore() { qen::platform::rules::SetLockPatience(60); }
  } restore;
  const std::string path = "C:\\q.POF";
  prefix.Write(path, "---\r\nentry\r\n");
  const std::string host = prefix.Host(path);
  struct Case {
    const char* what;
    std::function<void(int fd)> hold;  // what the stopped program holds, on its own opening
    std::function<void()> call;
    const char* reason;
  };
  auto hold_append_turn = [](int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(qen::platform::rules::kAppendLockByte);
    lock.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  };
  auto hold_rename_guard = [](int fd) { ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0); };
  const Case cases[] = {
      {"an append's turn, for an append", hold_append_turn,
       [&] { fs.OpenAppend(path)->AppendLines("x\r\n"); }, "append has kept its turn"},
      {"an append's turn, for one append in one call", hold_append_turn,
       [&] { fs.AppendLines(path, "x\r\n", false); }, "append has kept its turn"},
      {"an append's turn, for a reader", hold_append_turn,
       [&] { fs.OpenRead(path)->WaitForAppends(); }, "append has kept its turn"},
      {"a rename's guard, for an opening to append", hold_rename_guard,
       [&] { fs.OpenAppend(path); }, "rename has held the file"},
  };
  for (const Case& c : cases) {
    const int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    c.hold(fd);
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const qen::SystemError& e) {
      EXPECT_EQ(e.path(), path) << c.what;
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.what << ": " << e.reason();
      EXPECT_EQ(e.kind(), qen::SystemError::Kind::kInUse) << c.what;
    }
    close(fd);
    // Let go, the same call goes through.
    EXPECT_NO_THROW(c.call()) << c.what;
  }
  EXPECT_EQ(prefix.Read(path), "---\r\nentry\r\nx\r\nx\r\n");
}

// An append made in one call holds its turn, not the rename guard: a rename waits for that
// turn, and an append that waited for its turn while the file was renamed away writes to the
// file at the path, never into the moved one.
TEST_F(PosixFileSystemTest, AnAppendInOneCallAndARenameKeepOutOfEachOther) {
  const std::string path = "C:\\q.POF";
  prefix.Write(path, "---\r\nfirst\r\n");
  {
    const int fd = open(prefix.Host(path).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock turn {};
    turn.l_type = F_WRLCK;
    turn.l_whence = SEEK_SET;
    turn.l_start = static_cast<off_t>(qen::platform::rules::kAppendLockByte);
    turn.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &turn), 0);  // an append under way
    std::thread mover([&] { fs.Rename(path, "C:\\swap.TMP"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(prefix.Exists(path)) << "renamed during an append";
    close(fd);
    mover.join();
    EXPECT_EQ(prefix.Read("C:\\swap.TMP"), "---\r\nfirst\r\n");
  }

  prefix.Write(path, "---\r\nsecond\r\n");
  auto reader = fs.OpenRead(path);
  reader->WaitForAppends();  // holds the append back after it opened the file
  std::thread appender([&] { fs.AppendLines(path, "---\r\nlate\r\n", false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs.Rename(path, "C:\\moved.TMP");
  reader.reset();
  appender.join();
  EXPECT_EQ(prefix.Read("C:\\moved.TMP"), "---\r\nsecond\r\n");
  EXPECT_EQ(prefix.Read(path), "---\r\nlate\r\n");
}

}  // namespace
}  // namespace qen::platform
