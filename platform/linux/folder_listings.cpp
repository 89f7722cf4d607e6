#include "platform/linux/folder_listings.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "platform/text.h"

namespace qen::platform {

std::string FolderListings::FindFile(const std::string& folder, const std::string& name) {
  const std::vector<std::string> found = Matches(folder, name);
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

std::vector<std::string> FolderListings::Matches(const std::string& folder,
                                                 const std::string& name) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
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
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    while (const dirent* entry = readdir(dir)) {
      const std::string_view listed = entry->d_name;
      if (listed != "." && listed != "..") listing.names.emplace_back(listed);
    }
    closedir(dir);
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
