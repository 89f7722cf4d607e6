// Change notifications on Linux: one inotify descriptor for every watch, read by the event loop
// when it is ready. A folder watched for several files is one kernel watch.
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

// Changes of the files in the folder, and the end of the folder itself. IN_MODIFY as well as
// IN_CLOSE_WRITE: a writer that keeps its file open is seen too.
constexpr uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes made by other computers the kernel never hears of: a watch there
// would sleep through them.
bool IsRemote(const std::string& folder) {
  struct statfs info;
  if (statfs(folder.c_str(), &info) != 0) return true;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
      return true;
    default:
      return false;
  }
}

bool SameNameIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size()) return false;
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == b.size();
}

}  // namespace

struct InotifyNotifier::Entry {
  int id;
  int wd;
  std::string name;  // the file's name in its folder, matched ignoring case
  std::function<void()> on_change;
  bool active = true;
};

class InotifyNotifier::Watching : public FileWatch {
 public:
  Watching(InotifyNotifier& owner, int id) : owner_(owner), id_(id) {}
  ~Watching() override { owner_.Forget(id_); }
  bool Active() const override {
    const Entry* entry = owner_.Find(id_);
    return entry != nullptr && entry->active;
  }

 private:
  InotifyNotifier& owner_;
  int id_;
};

InotifyNotifier::InotifyNotifier(FileSystem& fs, HandleWatcher* loop) : fs_(fs) {
  if (loop == nullptr) return;
  descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor_ < 0) return;
  if (!loop->WatchHandle(descriptor_, [this] { Deliver(); })) {
    close(descriptor_);
    descriptor_ = -1;
  }
}

InotifyNotifier::~InotifyNotifier() {
  if (descriptor_ >= 0) close(descriptor_);
}

InotifyNotifier::Entry* InotifyNotifier::Find(int id) {
  for (Entry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

void InotifyNotifier::Forget(int id) {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return;
  const int wd = it->wd;
  const bool active = it->active;
  entries_.erase(it);
  const bool shared = std::any_of(entries_.begin(), entries_.end(),
                                  [wd](const Entry& e) { return e.wd == wd && e.active; });
  if (active && !shared) inotify_rm_watch(descriptor_, wd);
}

std::unique_ptr<FileWatch> InotifyNotifier::Watch(const std::string& path,
                                                  std::function<void()> on_change) {
  if (descriptor_ < 0) return nullptr;
  const std::string host = fs_.HostPath(path);
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash + 1 == host.size()) return nullptr;
  const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
  if (IsRemote(folder)) return nullptr;
  const int wd = inotify_add_watch(descriptor_, folder.c_str(), kMask);
  if (wd < 0) return nullptr;
  const int id = ++last_id_;
  entries_.push_back({id, wd, host.substr(slash + 1), std::move(on_change)});
  return std::make_unique<Watching>(*this, id);
}

void InotifyNotifier::Deliver() {
  // Every event that has come, each watch told at most once.
  std::vector<int> told;
  auto tell = [&told](const Entry& entry) {
    if (std::find(told.begin(), told.end(), entry.id) == told.end()) told.push_back(entry.id);
  };
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(descriptor_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: any file may have changed.
        for (const Entry& entry : entries_) tell(entry);
        continue;
      }
      const bool folder_gone = event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
      for (Entry& entry : entries_) {
        if (entry.wd != event->wd || !entry.active) continue;
        if (folder_gone) {
          entry.active = false;
          tell(entry);
        } else if (event->len > 0 && SameNameIgnoringCase(event->name, entry.name)) {
          tell(entry);
        }
      }
      // A folder moved away is still watched by the kernel, under a name nobody asked for.
      if (event->mask & IN_MOVE_SELF) inotify_rm_watch(descriptor_, event->wd);
    }
  }
  // A callback may end or start watches: each is looked up again before it is called.
  for (int id : told) {
    if (Entry* entry = Find(id)) {
      const std::function<void()> on_change = entry->on_change;
      on_change();
    }
  }
}

}  // namespace qen::platform
