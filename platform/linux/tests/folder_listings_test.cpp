// Finding names ignoring letter case in folders that other programs change between lookups,
// faster than any change would move the folder's modification time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/folder_listings.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

namespace fs = std::filesystem;

// One FolderListings serves all lookups of a test, so that an answer kept from an earlier lookup
// would show up as a wrong one after a change.
class FolderListingsTest : public ::testing::Test {
 protected:
  FolderListingsTest() {
    folder = fs::canonical(prefix.host_dir()).string() + "/folder";
    elsewhere = fs::canonical(prefix.host_dir()).string() + "/elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    Touch(folder + "/Databank.TXT");
  }
  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

  tovik::testing::TempPrefix prefix;
  std::string folder;
  std::string elsewhere;
  FolderListings listings;
};

// Each case makes its change right after a lookup, with no pause, so a listing checked only by the
// folder's modification time could still pass for current.
TEST_F(FolderListingsTest, EachChangeIsSeenByTheVeryNextLookup) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& elsewhere)> change;
    const char* asked;
    const char* found;    // empty: none
    bool folder = false;  // looked for as a folder
  };
  const Case cases[] = {
      {"created", [](auto& f, auto&) { Touch(f + "/Swap.TMP"); }, "swap.tmp", "Swap.TMP"},
      {"removed", [](auto& f, auto&) { fs::remove(f + "/Databank.TXT"); }, "databank.txt", ""},
      {"renamed to another case",
       [](auto& f, auto&) { fs::rename(f + "/Databank.TXT", f + "/DATABANK.txt"); }, "Databank.txt",
       "DATABANK.txt"},
      {"moved in",
       [](auto& f, auto& e) {
         Touch(e + "/In.txt");
         fs::rename(e + "/In.txt", f + "/IN.TXT");
       },
       "in.txt", "IN.TXT"},
      {"moved out", [](auto& f, auto& e) { fs::rename(f + "/Databank.TXT", e + "/x"); },
       "databank.txt", ""},
      {"linked", [](auto& f, auto&) { fs::create_hard_link(f + "/Databank.TXT", f + "/Late.Txt"); },
       "late.txt", "Late.Txt"},
      {"a folder made", [](auto& f, auto&) { fs::create_directory(f + "/Sub"); }, "SUB", "Sub",
       true},
      {"removed and made again in another case",
       [](auto& f, auto&) {
         // The old name goes first; otherwise a case-sensitive file system would hold both
         // spellings and either could match.
         fs::remove(f + "/Databank.TXT");
         Touch(f + "/databank.txt");
       },
       "DATABANK.TXT", "databank.txt"},
      {"the folder replaced by another",
       [](auto& f, auto& e) {
         // The path stays the same but now names another directory. The old one lives on in
         // elsewhere with Databank.TXT still in it, so an answer taken from it would not be empty.
         fs::rename(f, e + "/old");
         fs::create_directory(f);
         Touch(f + "/Other.txt");
       },
       "databank.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is rebuilt under the same path while the listings live on, so every case after
    // the first also starts with a replaced folder.
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    Touch(folder + "/Databank.TXT");
    // Listed (and, on a local file system, watched) before the change, and asked once.
    const auto find = [&] {
      return c.folder ? listings.FindFolder(folder, c.asked) : listings.FindFile(folder, c.asked);
    };
    ASSERT_EQ(listings.FindFile(folder, "DATABANK.TXT"), "Databank.TXT");
    // Asks for the case's own name before the change, so that the outdated answer has had its
    // chance to be kept: for "created", swap.tmp is not found here and must be found as Swap.TMP
    // afterwards.
    find();
    c.change(folder, elsewhere);
    EXPECT_EQ(find(), c.found);
  }
}

TEST_F(FolderListingsTest, ALocalFolderIsFollowedByNotifications) {
  // A lookup comes first, even for a name that is not there, because it is what makes the folder
  // known to the listings.
  listings.FindFile(folder, "x");
  EXPECT_TRUE(listings.Notified(folder));
}

TEST_F(FolderListingsTest, MoreChangesThanTheNotificationsHoldAreNotMissed) {
  ASSERT_EQ(listings.FindFile(folder, "last.txt"), "");
  // Past the kernel's queue of notifications (16,384 by default): some are dropped.
  for (int i = 0; i < 17'000; ++i) {
    const std::string name = folder + "/f" + std::to_string(i);
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // Every round makes and removes a name, at least 34,000 changes in all with no lookup in
    // between to take them in.
    unlink(name.c_str());
  }
  Touch(folder + "/LAST.txt");
  EXPECT_EQ(listings.FindFile(folder, "last.txt"), "LAST.txt");
  // The last name of the burst existed only for a moment; it must not linger because the notice of
  // its removal was dropped.
  EXPECT_EQ(listings.FindFile(folder, "f16999"), "");
}

TEST_F(FolderListingsTest, AForkedChildLeavesItsParentsNotificationsAlone) {
  ASSERT_EQ(listings.FindFile(folder, "child.txt"), "");
  // A descriptor opened before fork shares its queue with the child's copy, so an event read by
  // one process is gone for the other.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own changes and lookups, which must not consume the parent's news.
    Touch(folder + "/Child.txt");
    const bool ok = listings.FindFile(folder, "child.txt") == "Child.txt";
    Touch(folder + "/Second.txt");
    // _exit ends the child without running the fixture's destructors or the remaining tests. The
    // exit status carries the result, since a failed expectation recorded in the child would not
    // reach the parent.
    _exit(ok && listings.FindFile(folder, "second.txt") == "Second.txt" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent was told before the fork that child.txt is missing, so finding it now shows that
  // news of the child's changes still arrived.
  EXPECT_EQ(listings.FindFile(folder, "CHILD.TXT"), "Child.txt");
  EXPECT_EQ(listings.FindFile(folder, "SECOND.TXT"), "Second.txt");
}

// Listings kept by the folder's time, as on a shared folder: the time of a folder on a share that
// gives whole seconds stands still over the changes made within one second.
class ListingsByFolderTimeTest : public FolderListingsTest {
 protected:
  // Sets the folder's time to the whole second given (seconds since the epoch).
  void SetFolderTime(time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  }
  static struct timespec Now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }

  FolderListings by_time{FolderListings::Follow::kFolderTime};
};

TEST_F(ListingsByFolderTimeTest, ANameRemovedWhileTheFolderTimeStoodStillIsNotFound) {
  Touch(folder + "/Other.TXT");
  const time_t long_ago = Now().tv_sec - 10;
  SetFolderTime(long_ago);
  ASSERT_EQ(by_time.FindFile(folder, "databank.txt"), "Databank.TXT");
  ASSERT_FALSE(by_time.Notified(folder));
  fs::remove(folder + "/Databank.TXT");
  SetFolderTime(long_ago);
  EXPECT_EQ(by_time.FindFile(folder, "databank.txt"), "");
  // A name still there is found as before.
  EXPECT_EQ(by_time.FindFile(folder, "OTHER.txt"), "Other.TXT");
}

TEST_F(ListingsByFolderTimeTest, ANameCreatedInTheSameWholeSecondIsFound) {
  // Far enough into a second that a listing taken now is older than the plain settling time,
  // and far enough from its end that the changes below fall within it.
  while (Now().tv_nsec < 200'000'000 || Now().tv_nsec > 700'000'000) usleep(20'000);
  const time_t this_second = Now().tv_sec;
  SetFolderTime(this_second);
  ASSERT_EQ(by_time.FindFile(folder, "swap.tmp"), "");
  Touch(folder + "/Swap.TMP");
  SetFolderTime(this_second);
  EXPECT_EQ(by_time.FindFile(folder, "swap.tmp"), "Swap.TMP");
}

}  // namespace
}  // namespace qen::platform
