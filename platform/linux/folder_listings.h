// The names of folders, kept while each folder is unchanged, for finding a name ignoring letter
// case without listing the folder again. A program that asks many times a second for a file
// that does not exist yet (the agent's settings on a fresh installation) then costs one stat()
// of the folder instead of a listing each time.
#pragma once

#include <sys/stat.h>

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
  // The entry of the folder (a host path) whose name equals name ignoring case, the first in
  // byte order when several do; empty when none does or the folder cannot be listed.
  // folder_stat: the folder's stat() when the caller has just taken it (spares taking it again).
  std::string FindFile(const std::string& folder, const std::string& name,
                       const struct stat* folder_stat = nullptr);
  // The same, counting only entries that are folders (or links to folders).
  std::string FindFolder(const std::string& folder, const std::string& name);

 private:
  // The names whose letters equal name ignoring case, in byte order, from the folder's listing.
  std::vector<std::string> Matches(const std::string& folder, const std::string& name,
                                   const struct stat* folder_stat = nullptr);

  struct Listing {
    struct timespec modified {};
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec listed_at {};
    std::vector<std::string> names;
  };
  static constexpr size_t kMostFolders = 64;
  // File times come from a coarse clock: a change within the same few milliseconds as the
  // previous one can leave the folder's time as it was. A listing counts only when it was
  // taken this long after the folder's last change.
  static constexpr long kSettleNanoseconds = 50'000'000;

  std::mutex mutex_;
  std::map<std::string, Listing> listings_;
};

}  // namespace qen::platform
