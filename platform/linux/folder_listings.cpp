#include "platform/linux/folder_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/text.h"

namespace qen::platform {

bool ForEachName(const std::string& folder, const std::function<void(std::string_view)>& each) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(struct dirent64) char block[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(block + at);
      each(entry->d_name);
      at += entry->d_reclen;
    }
  }
  close(fd);
  return true;
}

std::string FolderListings::FindFile(const std::string& folder, const std::string& name,
                                     const struct stat* folder_stat) {
  const std::vector<std::string> found = Matches(folder, name, folder_stat);
  return found.empty() ? "" : found.front();
}

std::string FolderListings::FindFolder(const std::string& folder, const std::string& name) {
  for (const std::string& listed : Matches(folder, name)) {
    struct stat st;
    const std::string path = (folder == "/" ? "" : folder) + "/" + listed;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return listed;
  }
  return "";
}

std::vector<std::string> FolderListings::Matches(const std::string& folder, const std::string& name,
                                                 const struct stat* folder_stat) {
  struct stat st;
  if (folder_stat != nullptr) {
    st = *folder_stat;
  } else if (stat(folder.c_str(), &st) != 0) {
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  if (listings_.size() >= kMostFolders && listings_.count(folder) == 0) listings_.clear();
  Listing& listing = listings_[folder];
  // A folder's modification time changes whenever a name is added, removed or renamed in it.
  const auto nanoseconds = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  const bool settled =
      nanoseconds(listing.listed_at) - nanoseconds(st.st_mtim) > kSettleNanoseconds;
  if (!settled || listing.modified.tv_sec != st.st_mtim.tv_sec ||
      listing.modified.tv_nsec != st.st_mtim.tv_nsec || listing.device != st.st_dev ||
      listing.inode != st.st_ino || listing.names.empty()) {
    listing = Listing{st.st_mtim, st.st_dev, st.st_ino, {}, {}};
    clock_gettime(CLOCK_REALTIME, &listing.listed_at);
    const bool listed = ForEachName(folder, [&](std::string_view name) {
      if (name != "." && name != "..") listing.names.emplace_back(name);
    });
    if (!listed) return {};
    if (listing.names.empty()) listing.names.emplace_back();  // an empty folder is listed too
  }
  std::vector<std::string> found;
  for (const std::string& listed : listing.names) {
    if (!listed.empty() && text::EqualsIgnoreCase(listed, name)) found.push_back(listed);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace qen::platform
