// Change notifications on Windows: each watch reads its folder's changes with
// ReadDirectoryChangesW, overlapped; every read signals one event that the window's message loop
// waits for beside its messages.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES;
constexpr DWORD kBufferBytes = 16 * 1024;

// A folder on another computer: the changes made there are not told here (or not reliably).
bool IsRemote(const std::wstring& folder) {
  if (folder.rfind(L"\\\\", 0) == 0) return true;  // \\server\share
  if (folder.size() < 2 || folder[1] != L':') return true;
  const std::wstring root = folder.substr(0, 2) + L"\\";
  return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

bool SameNameIgnoringCase(const wchar_t* a, size_t a_length, const std::wstring& b) {
  return CompareStringOrdinal(a, static_cast<int>(a_length), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

struct DirectoryChangeNotifier::Entry {
  int id = 0;
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::wstring name;
  std::function<void()> on_change;
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
  HANDLE event = nullptr;  // the notifier's, shared by every read
  bool reading = false;
  bool active = true;

  bool Read() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    reading = ReadDirectoryChangesW(folder, buffer.data(), kBufferBytes, FALSE, kFilter, nullptr,
                                    &overlapped, nullptr) != 0;
    return reading;
  }
};

class DirectoryChangeNotifier::Watching : public FileWatch {
 public:
  Watching(DirectoryChangeNotifier& owner, int id) : owner_(owner), id_(id) {}
  ~Watching() override { owner_.Forget(id_); }
  bool Active() const override {
    const Entry* entry = owner_.Find(id_);
    return entry != nullptr && entry->active;
  }

 private:
  DirectoryChangeNotifier& owner_;
  int id_;
};

DirectoryChangeNotifier::DirectoryChangeNotifier(FileSystem& fs, HandleWatcher* loop) : fs_(fs) {
  if (loop == nullptr) return;
  // Manual reset: Deliver resets it before it looks, so no completion is missed.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return;
  if (!loop->WatchHandle(reinterpret_cast<std::intptr_t>(event), [this] { Deliver(); })) {
    CloseHandle(event);
    return;
  }
  event_ = event;
}

DirectoryChangeNotifier::~DirectoryChangeNotifier() {
  while (!entries_.empty()) Forget(entries_.front()->id);
  if (event_ != nullptr) CloseHandle(static_cast<HANDLE>(event_));
}

DirectoryChangeNotifier::Entry* DirectoryChangeNotifier::Find(int id) {
  for (const auto& entry : entries_) {
    if (entry->id == id) return entry.get();
  }
  return nullptr;
}

void DirectoryChangeNotifier::Forget(int id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const std::unique_ptr<Entry>& e) { return e->id == id; });
  if (it == entries_.end()) return;
  Entry& entry = **it;
  if (entry.reading) {
    // The buffer must outlive the read: it ends, cancelled, before the entry goes.
    CancelIoEx(entry.folder, &entry.overlapped);
    while (!HasOverlappedIoCompleted(&entry.overlapped)) Sleep(1);
  }
  CloseHandle(entry.folder);
  entries_.erase(it);
}

std::unique_ptr<FileWatch> DirectoryChangeNotifier::Watch(const std::string& path,
                                                          std::function<void()> on_change) {
  if (event_ == nullptr) return nullptr;
  const std::wstring system_path = Wide(fs_.HostPath(path));
  const size_t slash = system_path.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == system_path.size()) return nullptr;
  std::wstring folder = system_path.substr(0, slash);
  if (folder.size() == 2) folder += L'\\';  // the root of a drive
  if (IsRemote(folder)) return nullptr;
  const HANDLE handle = CreateFileW(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto entry = std::make_unique<Entry>();
  entry->id = ++last_id_;
  entry->folder = handle;
  entry->name = system_path.substr(slash + 1);
  entry->on_change = std::move(on_change);
  entry->event = static_cast<HANDLE>(event_);
  if (!entry->Read()) {
    CloseHandle(handle);
    return nullptr;
  }
  const int id = entry->id;
  entries_.push_back(std::move(entry));
  return std::make_unique<Watching>(*this, id);
}

void DirectoryChangeNotifier::Deliver() {
  ResetEvent(static_cast<HANDLE>(event_));
  std::vector<int> told;
  for (const auto& owned : entries_) {
    Entry& entry = *owned;
    if (!entry.reading || !HasOverlappedIoCompleted(&entry.overlapped)) continue;
    entry.reading = false;
    DWORD bytes = 0;
    bool concerned = false;
    if (!GetOverlappedResult(entry.folder, &entry.overlapped, &bytes, FALSE)) {
      entry.active = false;  // the folder went away, or the watch broke
      concerned = true;
    } else if (bytes == 0) {
      concerned = true;  // more changes than the buffer held: any file may have changed
    } else {
      const auto* at = reinterpret_cast<const BYTE*>(entry.buffer.data());
      for (;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
        concerned =
            concerned || SameNameIgnoringCase(info->FileName,
                                              info->FileNameLength / sizeof(wchar_t), entry.name);
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    if (entry.active && !entry.Read()) {
      entry.active = false;
      concerned = true;
    }
    if (concerned) told.push_back(entry.id);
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
