#include "platform/linux/folder_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "platform/linux/shared_file_systems.h"

namespace qen::platform {

namespace {

constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// Counted up in every child that fork() makes, so that a copied FolderListings knows.
std::atomic<unsigned> forks{0};

void CountFork() { forks.fetch_add(1, std::memory_order_relaxed); }

unsigned Forks() {
  static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  (void)registered;
  return forks.load(std::memory_order_relaxed);
}

}  // namespace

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

FolderListings::FolderListings(Follow follow) : follow_(follow), forks_seen_(Forks()) {}

FolderListings::~FolderListings() {
  if (notifications_ >= 0) close(notifications_);
}

std::string FolderListings::FindFile(const std::string& folder, const std::string& name,
                                     const struct stat* folder_stat) {
  std::vector<std::string> found = Matches(folder, name, folder_stat);
  if (found.empty() || Notified(folder)) return found.empty() ? "" : found.front();
  // Believed only once seen: a listing that outlived a removal would name a file that is gone
  // (a program creating it anew would take it for another program's and give up).
  struct stat st;
  const std::string path = (folder == "/" ? "" : folder) + "/" + found.front();
  if (lstat(path.c_str(), &st) == 0) return found.front();
  Forget(folder);
  found = Matches(folder, name, folder_stat);
  return found.empty() ? "" : found.front();
}

void FolderListings::Forget(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = listings_.find(folder);
  if (it != listings_.end()) it->second.listed = false;
}

std::string FolderListings::FindFolder(const std::string& folder, const std::string& name) {
  for (const std::string& listed : Matches(folder, name)) {
    struct stat st;
    const std::string path = (folder == "/" ? "" : folder) + "/" + listed;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return listed;
  }
  return "";
}

bool FolderListings::Notified(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  LeaveParentsNotifications();
  const auto it = listings_.find(folder);
  return it != listings_.end() && it->second.watch >= 0;
}

std::vector<std::string> FolderListings::Matches(const std::string& folder, const std::string& name,
                                                 const struct stat* folder_stat) {
  std::vector<std::string> found = Select(folder, folder_stat, [&](const std::string& listed) {
    return text::EqualsIgnoreCase(listed, name);
  });
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> FolderListings::NamesStartingWith(const std::string& folder,
                                                           std::string_view prefix,
                                                           const struct stat* folder_stat) {
  return Select(folder, folder_stat, [&](const std::string& listed) {
    return listed.size() >= prefix.size() &&
           text::EqualsIgnoreCase(std::string_view(listed).substr(0, prefix.size()), prefix);
  });
}

std::vector<std::string> FolderListings::Select(
    const std::string& folder, const struct stat* folder_stat,
    const std::function<bool(const std::string&)>& wanted) {
  struct stat st;
  if (folder_stat != nullptr) {
    st = *folder_stat;
  } else if (stat(folder.c_str(), &st) != 0) {
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  LeaveParentsNotifications();
  if (listings_.size() >= kMostFolders && listings_.count(folder) == 0) ForgetAll();
  Listing& listing = listings_[folder];
  if (!Usable(listing, st)) List(folder, listing, st);
  std::vector<std::string> found;
  if (!listing.listed) return found;
  for (const std::string& listed : listing.names) {
    if (wanted(listed)) found.push_back(listed);
  }
  return found;
}

bool FolderListings::Usable(Listing& listing, const struct stat& st) {
  if (!listing.listed || listing.device != st.st_dev || listing.inode != st.st_ino) return false;
  if (listing.watch >= 0) {
    // Every change made before this call has its notification waiting by now: a system call
    // that adds, removes or renames a name queues it before it returns.
    ReadNotifications();
    return listing.watch >= 0 && listing.current;
  }
  // A folder's modification time changes whenever a name is added, removed or renamed in it.
  const auto nanoseconds = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  const long settle = st.st_mtim.tv_nsec == 0 ? kWholeSecondSettleNanoseconds : kSettleNanoseconds;
  const bool settled = nanoseconds(listing.listed_at) - nanoseconds(st.st_mtim) > settle;
  return settled && listing.modified.tv_sec == st.st_mtim.tv_sec &&
         listing.modified.tv_nsec == st.st_mtim.tv_nsec;
}

void FolderListings::List(const std::string& folder, Listing& listing, const struct stat& st) {
  Unwatch(listing);
  listing = Listing{st.st_mtim, st.st_dev, st.st_ino, {}, {}};
  // Watched before it is listed: a change during the listing then comes as a notification too,
  // and notifications are applied in order over the listing.
  Watch(folder, listing);
  clock_gettime(CLOCK_REALTIME, &listing.listed_at);
  listing.listed = ForEachName(folder, [&](std::string_view name) {
    if (name != "." && name != "..") listing.names.emplace_back(name);
  });
  if (!listing.listed) Unwatch(listing);
}

void FolderListings::Watch(const std::string& folder, Listing& listing) {
  if (follow_ == Follow::kFolderTime) return;
  // Other computers' changes to a shared folder come as no notification here.
  struct statfs fs {};
  if (statfs(folder.c_str(), &fs) != 0 ||
      IsSharedFileSystemType(static_cast<uint64_t>(fs.f_type))) {
    return;
  }
  if (!tried_notifications_) {
    tried_notifications_ = true;
    notifications_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (notifications_ < 0) return;
  const int watch =
      inotify_add_watch(notifications_, folder.c_str(), kNameChanges | kFolderGone | IN_ONLYDIR);
  if (watch < 0) return;  // out of watches: the folder's time decides
  // The watch must be on the folder that was looked at, not one put in its place since.
  struct stat now;
  if (stat(folder.c_str(), &now) != 0 || now.st_dev != listing.device ||
      now.st_ino != listing.inode) {
    inotify_rm_watch(notifications_, watch);
    return;
  }
  // One inode, one watch: another path to the same folder shares it; the older listing then
  // gives up its notifications.
  const auto same = watched_.find(watch);
  if (same != watched_.end() && same->second != folder) {
    const auto other = listings_.find(same->second);
    if (other != listings_.end()) {
      other->second.watch = -1;
      other->second.listed = false;
    }
  }
  // Notifications still waiting for the earlier owner are about this very folder: applied in
  // order after the listing, they leave it as the folder is.
  watched_[watch] = folder;
  listing.watch = watch;
  listing.current = true;
}

void FolderListings::Unwatch(Listing& listing) {
  if (listing.watch < 0) return;
  watched_.erase(listing.watch);
  inotify_rm_watch(notifications_, listing.watch);
  listing.watch = -1;
}

void FolderListings::ForgetAll() {
  for (auto& [folder, listing] : listings_) Unwatch(listing);
  listings_.clear();
  ReadNotifications();  // drop what the removed watches left queued
}

void FolderListings::ReadNotifications() {
  if (notifications_ < 0) return;
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = read(notifications_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: nothing (more) waiting
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      const std::string_view name =
          event->len > 0 ? std::string_view(event->name, strnlen(event->name, event->len))
                         : std::string_view();
      Apply(event->wd, event->mask, name);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    // A batch that left room held every notification that was waiting.
    if (static_cast<size_t>(got) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer) {
      return;
    }
  }
}

void FolderListings::Apply(int watch, uint32_t mask, std::string_view name) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    // Notifications were lost: no listing can be trusted.
    for (auto& [folder, listing] : listings_) listing.current = false;
    return;
  }
  const auto it = watched_.find(watch);
  if (it == watched_.end()) return;  // a watch given up meanwhile
  const auto found = listings_.find(it->second);
  if (found == listings_.end()) return;
  Listing& listing = found->second;
  if ((mask & kFolderGone) != 0) {
    // The folder went, or was renamed: its path may name another folder by now.
    listing.current = false;
    if ((mask & IN_IGNORED) != 0) {
      watched_.erase(it);
      listing.watch = -1;
      listing.listed = false;
    }
    return;
  }
  auto& names = listing.names;
  const auto listed = std::find(names.begin(), names.end(), name);
  if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
    if (listed == names.end()) names.emplace_back(name);
  } else if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
    if (listed != names.end()) {
      *listed = std::move(names.back());
      names.pop_back();
    }
  }
}

void FolderListings::LeaveParentsNotifications() {
  const unsigned now = Forks();
  if (now == forks_seen_) return;
  forks_seen_ = now;
  // Reading the shared descriptor here would take the parent's notifications from it.
  if (notifications_ >= 0) close(notifications_);
  notifications_ = -1;
  tried_notifications_ = false;
  listings_.clear();
  watched_.clear();
}

}  // namespace qen::platform
