// The names of folders, kept while each folder is unchanged, for finding a name ignoring letter
// case without listing the folder again. A program that asks many times a second for a file
// that does not exist yet (the agent's settings on a fresh installation) then costs one stat()
// of the folder instead of a listing each time.
//
// On a local file system each listed folder is watched (inotify), and the listing follows the
// folder's changes name by name: a rewrite, which adds and removes names in the very folders it
// looks names up in, then reads one batch of notifications per lookup instead of listing the
// folder again. Where notifications cannot be had (a shared folder, whose other computers'
// changes they would miss; no inotify left), a listing counts while the folder's modification
// time is unchanged.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qen::platform {

// Every name in a folder (a host path), "." and ".." among them, handed to each in turn; false when
// the folder cannot be opened. Reads the folder straight, without opendir()'s own stat of it.
bool ForEachName(const std::string& folder, const std::function<void(std::string_view)>& each);

class FolderListings {
 public:
  // How listings are kept: by notifications wherever a folder allows, or by the folder's time
  // alone (as on a shared folder; for tests of that rule on a local one).
  enum class Follow { kNotifications, kFolderTime };

  explicit FolderListings(Follow follow = Follow::kNotifications);
  ~FolderListings();
  FolderListings(const FolderListings&) = delete;
  FolderListings& operator=(const FolderListings&) = delete;

  // The entry of the folder (a host path) whose name equals name ignoring case, the first in
  // byte order when several do; empty when none does or the folder cannot be listed. A name found
  // in a listing kept by the folder's time is looked at before it is given: where that time
  // stood still over a removal, the folder is listed again.
  // folder_stat: the folder's stat() when the caller has just taken it (spares taking it again).
  std::string FindFile(const std::string& folder, const std::string& name,
                       const struct stat* folder_stat = nullptr);
  // The same, counting only entries that are folders (or links to folders).
  std::string FindFolder(const std::string& folder, const std::string& name);

  // The entries of the folder whose names begin with prefix ignoring case, in no set order.
  std::vector<std::string> NamesStartingWith(const std::string& folder, std::string_view prefix,
                                             const struct stat* folder_stat = nullptr);

  // Whether listings are kept up to date by notifications (for tests).
  bool Notified(const std::string& folder);

 private:
  // The names whose letters equal name ignoring case, in byte order, from the folder's listing.
  std::vector<std::string> Matches(const std::string& folder, const std::string& name,
                                   const struct stat* folder_stat = nullptr);
  // The listed names that pass the test.
  std::vector<std::string> Select(const std::string& folder, const struct stat* folder_stat,
                                  const std::function<bool(const std::string&)>& wanted);

  struct Listing {
    struct timespec modified {};
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec listed_at {};
    std::vector<std::string> names;
    bool listed = false;
    int watch = -1;        // the inotify watch that keeps names up to date, or -1
    bool current = false;  // with a watch: nothing has made the names doubtful since
  };

  // Lists the folder again at its next lookup.
  void Forget(const std::string& folder);
  // Whether the listing can be used as it stands for a folder whose stat() is st.
  bool Usable(Listing& listing, const struct stat& st);
  void List(const std::string& folder, Listing& listing, const struct stat& st);
  void Watch(const std::string& folder, Listing& listing);
  void Unwatch(Listing& listing);
  void ForgetAll();
  // Applies the notifications waiting (every change since the last call).
  void ReadNotifications();
  void Apply(int watch, uint32_t mask, std::string_view name);
  // The notifications of a program that was copied by fork() belong to its parent.
  void LeaveParentsNotifications();

  static constexpr size_t kMostFolders = 64;
  // File times come from a coarse clock: a change within the same few milliseconds as the
  // previous one can leave the folder's time as it was. A listing kept by the folder's time
  // counts only when it was taken this long after the folder's last change.
  static constexpr long kSettleNanoseconds = 50'000'000;
  // Where the folder's time has whole seconds (shares reached over SFTP, many file servers), a
  // change later in the same second leaves it as it was: the listing must be younger by a second
  // more.
  static constexpr long kWholeSecondSettleNanoseconds = 1'000'000'000 + kSettleNanoseconds;

  const Follow follow_;

  std::mutex mutex_;
  std::map<std::string, Listing> listings_;
  std::map<int, std::string> watched_;  // watch -> folder
  int notifications_ = -1;              // the inotify descriptor, or -1 when there is none
  bool tried_notifications_ = false;
  unsigned forks_seen_ = 0;
};

}  // namespace qen::platform
