// The file system on Linux: Windows paths through the drive map, names matched ignoring case,
// renames that never replace.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include <qen/error.h>
#include "common/text.h"
#include "platform/durability.h"
#include "platform/file_system_rules.h"
#include "platform/linux/posix.h"
#include "platform/linux/shared_file_systems.h"

namespace qen::platform {

namespace {

std::string Reason(int error) { return std::strerror(error); }

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

using Kind = SystemError::Kind;

Kind KindOf(int error) {
  if (Missing(error)) return Kind::kNotFound;
  if (error == EEXIST) return Kind::kTargetExists;
  if (error == EXDEV) return Kind::kCrossDevice;
  if (error == EBUSY || error == ETXTBSY) return Kind::kInUse;
  return Kind::kOther;
}

// A failure of the system, told as the system tells it.
SystemError Failure(std::string operation, const std::string& path, int error) {
  return SystemError(std::move(operation), path, Reason(error), KindOf(error));
}

using rules::HoldsNul;
using rules::kInvalidName;
using rules::RefuseNul;

constexpr auto kWorkLockByte = static_cast<off_t>(rules::kWorkLockByte);
constexpr auto kAppendLockByte = static_cast<off_t>(rules::kAppendLockByte);

// One try at an open file description lock (F_OFD_*) of one byte, or its release (F_UNLCK):
// held per opening, so two openings in one program exclude each other as two programs do, and
// given back when the last descriptor closes or the program ends. 0, or -1 with errno.
int SetByteLock(int fd, off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock);
}

// Such a lock; false when it is held elsewhere or locks are not available.
bool LockByte(int fd, off_t byte, short type = F_WRLCK) {
  while (SetByteLock(fd, byte, type) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// How long a lock that another program holds for a moment (an append's turn, a rename's guard)
// is waited for: one held longer belongs to a program that was stopped, or to one on another
// computer whose locks this file system carries, and the call fails instead of hanging.
enum class LockWait { kLocked, kNoLocks, kTimedOut };

// Tries a lock that does not block (attempt: 0, or -1 with errno) until it is had, with short
// pauses that grow to a millisecond: kNoLocks when the file system has none (nothing to guard
// with), kTimedOut after the patience.
LockWait WaitForLock(const std::function<int()>& attempt) {
  timespec start{};
  long pause_ns = 20'000;
  for (;;) {
    if (attempt() == 0) return LockWait::kLocked;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK) return LockWait::kNoLocks;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (start.tv_sec == 0 && start.tv_nsec == 0)
      start = now;  // the wait begins at the first refusal
    const int64_t waited =
        (now.tv_sec - start.tv_sec) * 1'000'000'000 + now.tv_nsec - start.tv_nsec;
    if (static_cast<double>(waited) > rules::LockPatience() * 1e9) return LockWait::kTimedOut;
    const timespec pause{0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 1'000'000L);
  }
}

// The turn of an append (exclusive) or of a reader that waits appends out (shared) on the byte:
// false when the file system has no locks; a turn that another program keeps beyond the
// patience fails the operation.
bool WaitForTurn(int fd, off_t byte, short type, const char* operation, const std::string& path) {
  switch (WaitForLock([&] { return SetByteLock(fd, byte, type); })) {
    case LockWait::kLocked:
      return true;
    case LockWait::kNoLocks:
      return false;
    case LockWait::kTimedOut:
      break;
  }
  throw SystemError(operation, path, rules::LockPatienceReason("append has kept its turn"),
                    SystemError::Kind::kInUse);
}

void UnlockByte(int fd, off_t byte) { SetByteLock(fd, byte, F_UNLCK); }

std::string BaseName(const std::string& host) { return host.substr(host.rfind('/') + 1); }

std::string Parent(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool IsFolder(const DriveMap& drives, const std::string& host, struct stat* seen = nullptr) {
  struct stat st;
  if (seen == nullptr) seen = &st;
  const DriveMap::LookupStart at = drives.Within(host);
  return fstatat(at.folder, at.rest, seen, 0) == 0 && S_ISDIR(seen->st_mode);
}

// The host folder matching a host folder path ignoring case; empty when there is none.
// exact_stat, when given, receives the folder's stat() if the path names it exactly (and
// *has_exact_stat says so).
std::string ResolveFolder(PosixFileSystem& fs, const std::string& host,
                          struct stat* exact_stat = nullptr, bool* has_exact_stat = nullptr) {
  if (host == "/") return host;
  if (IsFolder(fs.drives(), host, exact_stat)) {
    if (has_exact_stat != nullptr) *has_exact_stat = true;
    return host;
  }
  const std::string parent = ResolveFolder(fs, Parent(host));
  if (parent.empty()) return "";
  const std::string name = BaseName(host);
  if (parent != Parent(host)) {  // else the exact path was just found missing
    const std::string exact = Join(parent, name);
    if (IsFolder(fs.drives(), exact)) return exact;
  }
  const std::string found = fs.listings().FindFolder(parent, name);
  return found.empty() ? "" : Join(parent, found);
}

// A host path whose exact name the caller has just found missing: the existing file it names
// ignoring case (*exists true), else the path with its folder matched and the name as given.
std::string ResolveMissing(PosixFileSystem& fs, const std::string& host, bool* exists) {
  *exists = false;
  if (host == "/") return host;
  struct stat folder_stat;
  bool has_folder_stat = false;
  const std::string folder = ResolveFolder(fs, Parent(host), &folder_stat, &has_folder_stat);
  if (folder.empty()) return host;  // the folder is missing: operations fail on the path as given
  const std::string name = BaseName(host);
  const std::string exact = Join(folder, name);
  struct stat st;
  if (folder != Parent(host)) {
    const DriveMap::LookupStart at = fs.drives().Within(exact);
    if (fstatat(at.folder, at.rest, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *exists = true;
      return exact;
    }
  }
  const std::string found =
      fs.listings().FindFile(folder, name, has_folder_stat ? &folder_stat : nullptr);
  if (found.empty()) return exact;
  *exists = true;
  return Join(folder, found);
}

FileStamp MakeStamp(const struct stat& st) {
  FileStamp stamp;
  stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.size = st.st_size;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  return stamp;
}

FileInfo MakeInfo(const std::string& host, const struct stat& st) {
  FileInfo info;
  info.stored_name = BaseName(host);
  info.size = st.st_size;
  tm local{};
  localtime_r(&st.st_mtim.tv_sec, &local);
  info.modified = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
  info.stamp = MakeStamp(st);
  return info;
}

// One open file: its descriptor and its serial, both given back when it closes.
class OpenFile {
 public:
  OpenFile(int fd, FileSerials& serials, std::string path)
      : fd_(fd), serial_(serials.Acquire()), serials_(serials), path_(std::move(path)) {}
  ~OpenFile() {
    close(fd_);
    serials_.Release(serial_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  int serial() const { return serial_; }
  const std::string& path() const { return path_; }

  size_t ReadAt(int64_t position, char* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
      const ssize_t got =
          position < 0 ? read(fd_, buffer + done, n - done)
                       : pread(fd_, buffer + done, n - done, position + static_cast<int64_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw Failure("Read", path_, errno);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
      if (position < 0) break;  // a stream read returns what one call gave
    }
    return done;
  }

  void WriteAt(int64_t position, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = position < 0 ? write(fd_, bytes.data() + done, bytes.size() - done)
                                       : pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                                position + static_cast<int64_t>(done));
      if (put < 0) {
        if (errno == EINTR) continue;
        throw Failure("Write", path_, errno);
      }
      done += static_cast<size_t>(put);
    }
  }

  struct stat Status() {
    struct stat st;
    if (fstat(fd_, &st) != 0) throw Failure("Stat", path_, errno);
    return st;
  }

  // The length of the opened file. Asked by a seek, not fstat(): a FUSE mount (bindfs, sshfs)
  // answers fstat() by the name the file was opened under, and fails once another mount moved
  // that name; a seek to the end asks through the opening itself.
  int64_t Length() {
    const off_t end = lseek(fd_, 0, SEEK_END);
    if (end >= 0) return static_cast<int64_t>(end);
    return Status().st_size;
  }

  // The data and the length; the other metadata (times) may follow later.
  void Flush() {
    while (fdatasync(fd_) != 0) {
      if (errno != EINTR) throw Failure("Flush", path_, errno);
    }
  }

 private:
  int fd_;
  int serial_;
  FileSerials& serials_;
  std::string path_;
};

class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, FileSerials& serials, std::string path)
      : file_(fd, serials, std::move(path)) {}
  int serial() const override { return file_.serial(); }
  size_t Read(char* buffer, size_t n) override { return file_.ReadAt(-1, buffer, n); }
  std::optional<FileStamp> Stamp() override {
    struct stat st;
    if (fstat(file_.fd(), &st) != 0) {
      // A FUSE mount (bindfs, sshfs) answers for an opened file by its name: moved or removed
      // through another mount, another computer's, the file is no longer to be told here.
      if (Missing(errno) || errno == ESTALE) return std::nullopt;
      throw Failure("Stat", file_.path(), errno);
    }
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return MakeStamp(st);
  }
  // Shared: readers do not hold each other back, only appenders (who lock it exclusively).
  // Given back when the opening closes.
  void WaitForAppends() override {
    WaitForTurn(file_.fd(), kAppendLockByte, F_RDLCK, "Read", file_.path());
  }
  std::unique_ptr<FileLock> TryLockShared() override;
  Writers OtherWriters() override;

 private:
  OpenFile file_;
};

Writers PosixInputFile::OtherWriters() {
  // A read lease is granted only while nobody has the file open for writing. It is given back
  // at once: held, a writer's opening would wait for it, and its break would signal us (a
  // signal whose default is to be ignored, in case an opening comes in between).
  fcntl(file_.fd(), F_SETSIG, SIGURG);
  if (fcntl(file_.fd(), F_SETLEASE, F_RDLCK) == 0) {
    fcntl(file_.fd(), F_SETLEASE, F_UNLCK);
    // On a shared folder the lease counts this computer's openings only: a writer on another
    // computer (or through another mount) goes unseen.
    struct statfs fs {};
    if (fstatfs(file_.fd(), &fs) != 0 || IsSharedFileSystemType(static_cast<uint64_t>(fs.f_type))) {
      return Writers::kUnknown;
    }
    return Writers::kNone;
  }
  // EAGAIN: open for writing somewhere. EACCES: another user's file; EINVAL: no leases here.
  return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
}

std::unique_ptr<FileLock> PosixInputFile::TryLockShared() {
  // A second descriptor of the same opening: the lock stays with it after this one closes.
  const int fd = fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw Failure("TryLock", file_.path(), errno);
  if (!LockByte(fd, kWorkLockByte, F_RDLCK)) {
    const int error = errno;
    close(fd);
    if (error == EAGAIN || error == EACCES) return nullptr;
    return std::make_unique<FileLock>();  // no locks here: nothing to guard with
  }
  return std::make_unique<PosixFileLock>(fd);
}

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, FileSerials& serials, std::string path, int64_t size)
      : file_(fd, serials, std::move(path)), initial_size_(size) {}
  int serial() const override { return file_.serial(); }
  void Write(std::string_view bytes) override { file_.WriteAt(-1, bytes); }
  int64_t initial_size() const override { return initial_size_; }
  int last_byte() const override {
    // Read when asked (appends ask the file as it is then, under their lock): the byte at the
    // opening's end, which appends after it leave as it was.
    if (last_byte_ == kNotRead) {
      char c = 0;
      last_byte_ = initial_size_ > 0 && pread(file_.fd(), &c, 1, initial_size_ - 1) == 1
                       ? static_cast<unsigned char>(c)
                       : -1;
    }
    return last_byte_;
  }
  void Flush() override { file_.Flush(); }
  void AppendLines(std::string_view bytes) override {
    // Without locks (a file system that has none) the appends go unguarded, as before.
    const bool locked = WaitForTurn(file_.fd(), kAppendLockByte, F_WRLCK, "Append", file_.path());
    struct Unlock {
      int fd;
      bool locked;
      ~Unlock() {
        if (locked) UnlockByte(fd, kAppendLockByte);
      }
    } unlock{file_.fd(), locked};
    AppendAtEnd(bytes);
  }
  // An append in the turn that its opening took before it was made (FileSystem::AppendLines),
  // kept until the close gives it back, or GiveBackTurn().
  void AppendInHeldTurn(std::string_view bytes) { AppendAtEnd(bytes); }
  void GiveBackTurn() { UnlockByte(file_.fd(), kAppendLockByte); }

 private:
  // Writes bytes at the end of the file, in its append's turn, with a CR LF in front when its
  // last byte is no line end.
  void AppendAtEnd(std::string_view bytes) {
    // Still as long as when it was opened (the common case): one read at its end tells its
    // length and its last byte at once; else its length is asked first.
    char ends[2] = {0, 0};
    const ssize_t got = initial_size_ > 0 ? pread(file_.fd(), ends, 2, initial_size_ - 1)
                                          : pread(file_.fd(), ends, 1, 0);
    char last = ends[0];
    bool known = got == (initial_size_ > 0 ? 1 : 0);
    int64_t size = initial_size_;
    if (!known) {
      size = file_.Length();
      known = size > 0 && pread(file_.fd(), &last, 1, size - 1) == 1;
    }
    const auto end_now = [&] {
      const timespec pause{0, static_cast<long>(rules::kEndPause * 1e9)};
      nanosleep(&pause, nullptr);
      rules::FileEnd end;
      end.size = file_.Length();
      char c = 0;
      if (end.size > 0 && pread(file_.fd(), &c, 1, end.size - 1) == 1) {
        end.last = static_cast<unsigned char>(c);
      }
      return end;
    };
    const rules::FileEnd seen{size, known ? static_cast<unsigned char>(last) : -1};
    if (rules::AppendNeedsLineBreak(seen, end_now)) {
      std::string with_break = "\r\n";
      with_break += bytes;
      file_.WriteAt(-1, with_break);
      return;
    }
    file_.WriteAt(-1, bytes);
  }

  static constexpr int kNotRead = -2;
  OpenFile file_;
  int64_t initial_size_ = 0;
  mutable int last_byte_ = kNotRead;
};

class PosixRandomAccessFile : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, FileSerials& serials, std::string path)
      : file_(fd, serials, std::move(path)) {}
  int serial() const override { return file_.serial(); }
  FileStamp Stamp() override { return MakeStamp(file_.Status()); }
  size_t ReadAt(int64_t position, char* buffer, size_t n) override {
    if (position < 0) throw Failure("Read", file_.path(), EINVAL);
    return file_.ReadAt(position, buffer, n);
  }
  void WriteAt(int64_t position, std::string_view bytes) override {
    if (position < 0) throw Failure("Write", file_.path(), EINVAL);
    file_.WriteAt(position, bytes);
  }
  bool Deleted() override { return file_.Status().st_nlink == 0; }
  void Flush() override { file_.Flush(); }
  void Append(std::string_view bytes) override {
    if (fcntl(file_.fd(), F_SETFL, O_APPEND) != 0) {
      throw Failure("Write", file_.path(), errno);
    }
    file_.WriteAt(-1, bytes);
  }

 private:
  OpenFile file_;
};

}  // namespace

PosixFileSystem::PosixFileSystem(std::string prefix) : drives_(std::move(prefix)) {}

PosixFileSystem::~PosixFileSystem() = default;

std::string PosixFileSystem::Resolve(const std::string& path, bool* exists, bool* plain_file) {
  DriveMap::LookupStart at;
  const std::string host = drives_.ToHostRef(path, &at);
  if (plain_file != nullptr) *plain_file = false;
  // The entry itself: a symbolic link is renamed or removed, never its target.
  struct stat st;
  if (fstatat(at.folder, at.rest, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *exists = true;
    if (plain_file != nullptr) *plain_file = S_ISREG(st.st_mode);
    return host;
  }
  return ResolveMissing(*this, host, exists);
}

std::string PosixFileSystem::ResolveTarget(const std::string& path, bool* exists) {
  // The listing holds the exact name too: it is kept current by the folder's notifications, or
  // read again, and a name it holds but has not been told of is looked at before it counts.
  return ResolveMissing(*this, drives_.ToHost(path), exists);
}

EntryInfo PosixFileSystem::Inspect(const std::string& path) {
  if (HoldsNul(path)) return {};
  // One statx() tells the entry's kind, owner, stamp and birth time at once.
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
  DriveMap::LookupStart at;
  std::string host = drives_.ToHostRef(path, &at);
  struct statx st;
  if (statx(at.folder, at.rest, AT_SYMLINK_NOFOLLOW, kWanted, &st) != 0) {
    if (!Missing(errno)) throw Failure("Inspect", path, errno);
    bool exists = false;
    host = ResolveMissing(*this, host, &exists);
    if (!exists) return {};
    if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &st) != 0) {
      if (Missing(errno)) return {};
      throw Failure("Inspect", path, errno);
    }
  }
  EntryInfo info;
  if (S_ISREG(st.stx_mode)) {
    info.kind = EntryKind::kFile;
  } else if (S_ISDIR(st.stx_mode)) {
    info.kind = EntryKind::kFolder;
  } else if (S_ISLNK(st.stx_mode)) {
    info.kind = EntryKind::kLink;
  } else {
    info.kind = EntryKind::kOther;
  }
  static const uid_t me = geteuid();
  info.owned = st.stx_uid == me;
  const auto nanoseconds = [](const struct statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  info.stamp.mtime_ns = nanoseconds(st.stx_mtime);
  info.stamp.size = static_cast<int64_t>(st.stx_size);
  info.stamp.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  info.stamp.inode = st.stx_ino;
  info.links = static_cast<uint16_t>(std::min<uint32_t>(st.stx_nlink, UINT16_MAX));
  info.changed_ns = nanoseconds(st.stx_ctime);
  if (info.kind == EntryKind::kFile && (st.stx_mask & STATX_BTIME) != 0) {
    info.born_ns = nanoseconds(st.stx_btime);
  }
  return info;
}

std::optional<FileStamp> PosixFileSystem::Stamp(const std::string& path) {
  if (HoldsNul(path)) return std::nullopt;
  struct stat st;
  DriveMap::LookupStart at;
  drives_.ToHostRef(path, &at);
  if (fstatat(at.folder, at.rest, &st, 0) != 0) {
    if (!Missing(errno)) throw Failure("Stat", path, errno);
    std::optional<FileInfo> info = Stat(path);  // the name ignoring case
    if (!info) return std::nullopt;
    return info->stamp;
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  return MakeStamp(st);
}

std::optional<FileInfo> PosixFileSystem::Stat(const std::string& path) {
  if (HoldsNul(path)) return std::nullopt;
  DriveMap::LookupStart at;
  std::string host = drives_.ToHostRef(path, &at);
  struct stat st;
  if (fstatat(at.folder, at.rest, &st, 0) != 0) {
    if (!Missing(errno)) throw Failure("Stat", path, errno);
    bool exists = false;
    host = ResolveMissing(*this, host, &exists);
    if (!exists) return std::nullopt;
    if (stat(host.c_str(), &st) != 0) {
      if (Missing(errno)) return std::nullopt;
      throw Failure("Stat", path, errno);
    }
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  return MakeInfo(host, st);
}

namespace {

// Set once the kernel refused O_NOATIME (files of another owner): no more attempts.
std::atomic<bool> noatime_refused{false};

// open() for a file that is read: without updating its access time where the kernel lets us
// (our own files). Reading a file that changed since its last reading would otherwise write its
// inode to the journal each time, which costs more than the read itself; no program of the
// family looks at access times (Windows keeps them off by default).
int OpenForReading(int folder, const char* path, int flags) {
  if (!noatime_refused.load(std::memory_order_relaxed)) {
    const int fd = openat(folder, path, flags | O_NOATIME | O_CLOEXEC);
    if (fd >= 0 || errno != EPERM) return fd;
    noatime_refused.store(true, std::memory_order_relaxed);
  }
  return openat(folder, path, flags | O_CLOEXEC);
}

// Opens an existing file by its exact name, else by its name ignoring case; -1 with errno.
int OpenExisting(PosixFileSystem& fs, const std::string& path, int flags,
                 std::string* opened = nullptr) {
  DriveMap::LookupStart at;
  const std::string& host = fs.drives().ToHostRef(path, &at);  // nothing below converts again
  int fd = OpenForReading(at.folder, at.rest, flags);
  if (fd >= 0 || !Missing(errno)) {
    if (opened != nullptr) *opened = host;
    return fd;
  }
  bool exists = false;
  const std::string found = ResolveMissing(fs, host, &exists);
  if (!exists) {
    errno = ENOENT;
    return -1;
  }
  if (opened != nullptr) *opened = found;
  return OpenForReading(AT_FDCWD, found.c_str(), flags);
}

// Refuses folders, which open() accepts for reading; returns the file's size.
int64_t RequireFile(int fd, const struct stat& st, const std::string& operation,
                    const std::string& path) {
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    throw Failure(operation, path, EISDIR);
  }
  return st.st_size;
}

// Holds back, in the calling thread, the signals that would stop the program (not the faults of
// its own code, nor SIGKILL, which cannot be held) for the life of the object; they arrive when
// it goes. (A signal sent to the process goes to another thread that takes it, if there is one.)
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t stopping;
    sigfillset(&stopping);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
      sigdelset(&stopping, fault);
    }
    held_ = pthread_sigmask(SIG_BLOCK, &stopping, &before_) == 0;
  }
  ~SignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};
  bool held_ = false;
};

SystemError RenameGuardTimeout(const char* operation, const std::string& path) {
  return SystemError(operation, path, rules::LockPatienceReason("rename has held the file"),
                     SystemError::Kind::kInUse);
}

// Windows does not let a file that a program holds open for writing be renamed away under it;
// Linux does, and an appender that opened the file just before a rename would then write into
// the renamed file after its content was copied, and its entry would be lost. Writers therefore
// hold a lock against renames, and Rename waits for it first:
// - an opening that may write at any time holds the rename guard (a shared flock) for as long
//   as it is open;
// - an opening that appends once and closes holds its append's turn (the exclusive lock on the
//   append byte) from before the check below until it closes, one lock instead of two; Rename
//   waits for that turn as a reader does.
// A writer that got its lock only after the file was renamed away opens the path again.
// Returns the descriptor, or -1 with errno. A lock held beyond the patience (its program
// stopped) fails the opening.
enum class WriteGuard { kForTheOpening, kForOneAppend };

int LockForWriting(const DriveMap& drives, int fd, std::string host,
                   const std::function<int(std::string*)>& reopen, struct stat* opened,
                   WriteGuard guard, const char* operation, const std::string& path) {
  for (int attempt = 0; fd >= 0; ++attempt) {
    const LockWait wait = WaitForLock([&] {
      if (guard == WriteGuard::kForTheOpening) return flock(fd, LOCK_SH | LOCK_NB);
      return SetByteLock(fd, kAppendLockByte, F_WRLCK);
    });
    if (wait == LockWait::kTimedOut) {
      close(fd);
      if (guard == WriteGuard::kForTheOpening) throw RenameGuardTimeout(operation, path);
      throw SystemError(operation, path, rules::LockPatienceReason("append has kept its turn"),
                        SystemError::Kind::kInUse);
    }
    // No locks on this file system: nothing to guard with.
    const bool locked = wait == LockWait::kLocked;
    if (fstat(fd, opened) != 0) {
      const int error = errno;
      close(fd);
      // A FUSE mount answers fstat() by the name the file was opened under: moved or removed
      // through another mount meanwhile, the path is opened again.
      if ((error == ENOENT || error == ESTALE) && attempt < 100) {
        fd = reopen(&host);
        continue;
      }
      errno = error;
      return -1;
    }
    if (!locked) return fd;
    struct stat named;
    const DriveMap::LookupStart at = drives.Within(host);
    if (fstatat(at.folder, at.rest, &named, 0) == 0 && named.st_ino == opened->st_ino &&
        named.st_dev == opened->st_dev) {
      return fd;
    }
    if (attempt >= 100) return fd;
    close(fd);
    fd = reopen(&host);
  }
  return fd;
}

// The file opened by reopen (which gives its host path) and locked against renames as guard
// says; size: its length. Failures of the opening are OpenAppend's; a lock held too long is the
// lock_operation's.
int OpenGuarded(const DriveMap& drives, const std::function<int(std::string*)>& reopen,
                WriteGuard guard, const char* lock_operation, const std::string& path,
                int64_t* size) {
  std::string host;
  struct stat st;
  int fd = reopen(&host);
  if (fd >= 0) fd = LockForWriting(drives, fd, host, reopen, &st, guard, lock_operation, path);
  if (fd < 0) throw Failure("OpenAppend", path, errno);
  *size = RequireFile(fd, st, "OpenAppend", path);
  return fd;
}

}  // namespace

std::unique_ptr<InputFile> PosixFileSystem::OpenRead(const std::string& path) {
  RefuseNul("OpenRead", path);
  // A folder opens for reading too; its first read fails (EISDIR), which spares every read of
  // a file one fstat().
  const int fd = OpenExisting(*this, path, O_RDONLY);
  if (fd < 0) throw Failure("OpenRead", path, errno);
  return std::make_unique<PosixInputFile>(fd, serials_, path);
}

int PosixFileSystem::OpenForAppending(const std::string& path, std::string* opened) {
  // Opened for reading too, so that the last byte can be read; a file that may only be written
  // is opened write-only and its last byte is not known.
  int fd = OpenExisting(*this, path, O_RDWR | O_APPEND, opened);
  if (fd < 0 && errno == EACCES) fd = OpenExisting(*this, path, O_WRONLY | O_APPEND, opened);
  if (fd < 0 && errno == ENOENT) {
    bool exists = false;
    *opened = Resolve(path, &exists);
    fd = open(opened->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  return fd;
}

std::unique_ptr<OutputFile> PosixFileSystem::OpenAppend(const std::string& path) {
  RefuseNul("OpenAppend", path);
  const auto reopen = [&](std::string* opened) { return OpenForAppending(path, opened); };
  int64_t size = 0;
  const int fd =
      OpenGuarded(drives_, reopen, WriteGuard::kForTheOpening, "OpenAppend", path, &size);
  return std::make_unique<PosixOutputFile>(fd, serials_, path, size);
}

int PosixFileSystem::AppendLines(const std::string& path, std::string_view bytes, bool flush) {
  RefuseNul("OpenAppend", path);
  const auto reopen = [&](std::string* opened) { return OpenForAppending(path, opened); };
  // Without locks (a file system that has none) the append goes unguarded, as OpenAppend's.
  int64_t size = 0;
  const int fd = OpenGuarded(drives_, reopen, WriteGuard::kForOneAppend, "Append", path, &size);
  // The turn goes with the close: no unlock of its own, unless the disk is waited for first
  // (readers and other appenders need not wait for it too).
  PosixOutputFile out(fd, serials_, path, size);
  out.AppendInHeldTurn(bytes);
  if (flush) {
    out.GiveBackTurn();
    FlushAppend(*this, out, path);
  }
  return out.serial();
}

std::unique_ptr<OutputFile> PosixFileSystem::CreateNew(const std::string& path) {
  RefuseNul("CreateNew", path);
  bool exists = false;
  const std::string host = ResolveTarget(path, &exists);
  if (exists) return nullptr;
  const DriveMap::LookupStart at = drives_.Within(host);
  const int fd = openat(at.folder, at.rest, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    throw Failure("CreateNew", path, errno);
  }
  if (WaitForLock([&] { return flock(fd, LOCK_SH | LOCK_NB); }) == LockWait::kTimedOut) {
    close(fd);
    throw RenameGuardTimeout("CreateNew", path);
  }
  return std::make_unique<PosixOutputFile>(fd, serials_, path, 0);
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::OpenUpdate(const std::string& path) {
  RefuseNul("OpenUpdate", path);
  // A folder cannot be opened for writing (EISDIR), so no fstat() is needed to refuse one.
  const int fd = OpenExisting(*this, path, O_RDWR);
  if (fd < 0) throw Failure("OpenUpdate", path, errno);
  return std::make_unique<PosixRandomAccessFile>(fd, serials_, path);
}

void PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  RefuseNul("Rename", from);
  if (HoldsNul(to)) throw SystemError("Rename", from, kInvalidName, Kind::kInvalidName);
  // As on Windows, a file that another program holds open for writing cannot be renamed; the
  // writer's lock is held only for one append or inscription, so wait a moment for it.
  // Never through a symbolic link, and never blocking on a pipe that someone planted. The
  // guard is opened first by the exact name: where that opens, no lookup ignoring case is
  // needed to find the file.
  const auto open_guard = [&](const std::string& host) {
    const DriveMap::LookupStart at = drives_.Within(host);
    return openat(at.folder, at.rest, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  };
  std::string from_host = drives_.ToHost(from);
  int guard = open_guard(from_host);
  if (guard < 0) {
    bool from_exists = false;
    from_host = Resolve(from, &from_exists);
    if (!from_exists) throw Failure("Rename", from, ENOENT);
    guard = open_guard(from_host);
  }
  struct GuardCloser {
    int fd;
    ~GuardCloser() {
      if (fd >= 0) close(fd);
    }
  } closer{guard};
  bool to_exists = false;
  std::string to_host = ResolveTarget(to, &to_exists);
  if (to_exists) {
    if (to_host != from_host) {
      throw SystemError("Rename", from, "target exists", Kind::kTargetExists);
    }
    // Only the letter case changes: the new name is the one given, in the same folder.
    to_host = Join(Parent(to_host), BaseName(drives_.ToHost(to)));
    if (to_host == from_host) return;
  }
  const DriveMap::LookupStart from_at = drives_.Within(from_host);
  const DriveMap::LookupStart to_at = drives_.Within(to_host);
  if (guard >= 0) {
    // First the openings that hold the guard, then an append under way in its turn (taken
    // shared, as a reader takes it: it waits for appends, not for readers).
    const std::function<int()> locks[] = {
        [&] { return flock(guard, LOCK_EX | LOCK_NB); },
        [&] { return SetByteLock(guard, kAppendLockByte, F_RDLCK); },
    };
    int tries = 0;
    for (const auto& lock : locks) {
      while (lock() != 0) {
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES && errno != EINTR) break;
        if (++tries > 2000) {
          throw SystemError("Rename", from, "in use by another program", Kind::kInUse);
        }
        usleep(500);
      }
    }
  }
  if (renameat2(from_at.folder, from_at.rest, to_at.folder, to_at.rest, RENAME_NOREPLACE) == 0) {
    return;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a hard link cannot replace either. A program
    // stopped between the link and the unlink leaves the file under both names, which on a
    // file system that numbers files by name (sshfs) only their bytes can tell: a signal that
    // would stop it (Ctrl+C, a TERM) waits until both are done.
    const SignalsHeld held;
    if (link(from_host.c_str(), to_host.c_str()) == 0) {
      if (unlink(from_host.c_str()) == 0) return;
      error = errno;
      unlink(to_host.c_str());
    } else {
      error = errno;
    }
  }
  if (error == EEXIST) throw SystemError("Rename", from, "target exists", Kind::kTargetExists);
  if (error == EXDEV) throw SystemError("Rename", from, "cross-device", Kind::kCrossDevice);
  throw Failure("Rename", from, error);
}

void PosixFileSystem::Link(const std::string& from, const std::string& to) {
  RefuseNul("Link", from);
  if (HoldsNul(to)) throw SystemError("Link", from, kInvalidName, Kind::kInvalidName);
  bool to_exists = false;
  const std::string to_host = ResolveTarget(to, &to_exists);
  if (to_exists) throw SystemError("Link", from, "target exists", Kind::kTargetExists);
  const DriveMap::LookupStart to_at = drives_.Within(to_host);
  // The source by its exact name first: the link itself fails where that is missing, and only
  // then is the name looked up ignoring case.
  std::string from_host = drives_.ToHost(from);
  for (int attempt = 0;; ++attempt) {
    const DriveMap::LookupStart from_at = drives_.Within(from_host);
    if (linkat(from_at.folder, from_at.rest, to_at.folder, to_at.rest, 0) == 0) return;
    const int error = errno;
    if (error == EEXIST) throw SystemError("Link", from, "target exists", Kind::kTargetExists);
    if (error != ENOENT || attempt > 0) throw Failure("Link", from, error);
    bool from_exists = false;
    const std::string found = Resolve(from, &from_exists);
    if (!from_exists || found == from_host) throw Failure("Link", from, ENOENT);
    from_host = found;
  }
}

void PosixFileSystem::Remove(const std::string& path) {
  RefuseNul("Remove", path);
  bool exists = false;
  bool plain_file = false;
  const std::string host = Resolve(path, &exists, &plain_file);
  if (!exists) throw Failure("Remove", path, ENOENT);
  // A plain file is no folder; anything else (a link to a folder among it) is asked.
  if (!plain_file && IsFolder(drives_, host)) throw Failure("Remove", path, EISDIR);
  const DriveMap::LookupStart at = drives_.Within(host);
  if (unlinkat(at.folder, at.rest, 0) != 0) throw Failure("Remove", path, errno);
}

std::unique_ptr<FileLock> PosixFileSystem::TryLock(const std::string& path) {
  RefuseNul("TryLock", path);
  // Opened for writing: an exclusive lock needs it.
  const int fd = OpenExisting(*this, path, O_RDWR);
  if (fd < 0) throw Failure("TryLock", path, errno);
  if (!LockByte(fd, kWorkLockByte)) {
    const int error = errno;
    close(fd);
    if (error == EAGAIN || error == EACCES) return nullptr;
    throw Failure("TryLock", path, error);
  }
  return std::make_unique<PosixFileLock>(fd);
}

void PosixFileSystem::CreateDirectories(const std::string& path) {
  RefuseNul("CreateDirectories", path);
  const std::string host = drives_.ToHost(path);
  if (IsFolder(drives_, host)) return;
  // Walk down from the top, matching each existing folder ignoring case.
  std::string folder = "/";
  size_t pos = 1;
  while (pos < host.size()) {
    const size_t slash = host.find('/', pos);
    const std::string name = host.substr(pos, slash == std::string::npos ? slash : slash - pos);
    pos = slash == std::string::npos ? host.size() : slash + 1;
    const std::string exact = Join(folder, name);
    if (IsFolder(drives_, exact)) {
      folder = exact;
      continue;
    }
    const std::string found = listings_.FindFolder(folder, name);
    if (!found.empty()) {
      folder = Join(folder, found);
      continue;
    }
    if (mkdir(exact.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(drives_, exact))) {
      throw Failure("CreateDirectories", path, errno);
    }
    folder = exact;
  }
}

void PosixFileSystem::FlushFolder(const std::string& folder) {
  RefuseNul("FlushFolder", folder);
  const std::string host = ResolveFolder(*this, drives_.ToHost(folder));
  if (host.empty()) throw Failure("FlushFolder", folder, ENOENT);
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Failure("FlushFolder", folder, errno);
  int error = 0;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that keeps no folder on a disk of its own has nothing to flush.
    if (errno != EINVAL) error = errno;
    break;
  }
  close(fd);
  if (error != 0) throw Failure("FlushFolder", folder, error);
}

bool PosixFileSystem::IsShared(const std::string& path) {
  return rules::IsNetworkPath(path) || OnSharedFileSystem(path);
}

bool PosixFileSystem::OnSharedFileSystem(const std::string& path) {
  if (HoldsNul(path)) return false;
  // The file system of the nearest folder that exists on the way to the path.
  std::string host = drives_.ToHost(path);
  struct statfs fs {};
  while (statfs(host.c_str(), &fs) != 0) {
    if (host.size() <= 1) return false;
    host = Parent(host);
  }
  return IsSharedFileSystemType(static_cast<uint64_t>(fs.f_type));
}

bool PosixFileSystem::KeepsIdentity(const std::string& folder) {
  // Local file systems number their files by inode; only shared ones are asked.
  if (HoldsNul(folder) || !IsShared(folder)) return true;
  const std::string host = ResolveFolder(*this, drives_.ToHost(folder));
  struct stat folder_stat;
  if (host.empty() || stat(host.c_str(), &folder_stat) != 0) return true;
  const auto device = static_cast<uint64_t>(folder_stat.st_dev);
  {
    const std::lock_guard<std::mutex> lock(identity_mutex_);
    if (auto known = keeps_identity_.find(device); known != keeps_identity_.end()) {
      return known->second;
    }
  }
  // Asked of the file system itself: a file and a hard link to it show one number, or two.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string probe =
      Join(host, ".qen-identity-" + std::to_string(getpid()) + "-" + std::to_string(now.tv_nsec));
  const std::string link_name = probe + "-link";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // nothing can be made here: nothing here changes names either
  close(fd);
  bool keeps = true;
  bool known = false;
  if (link(probe.c_str(), link_name.c_str()) == 0) {
    struct stat a;
    struct stat b;
    if (lstat(probe.c_str(), &a) == 0 && lstat(link_name.c_str(), &b) == 0) {
      keeps = a.st_ino == b.st_ino && a.st_dev == b.st_dev;
      known = true;
    }
    unlink(link_name.c_str());
  } else {
    known = errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP;  // no links here
  }
  unlink(probe.c_str());
  if (known) {
    const std::lock_guard<std::mutex> lock(identity_mutex_);
    keeps_identity_[device] = keeps;
  }
  return keeps;
}

std::vector<std::string> PosixFileSystem::ListNames(const std::string& folder,
                                                    std::string_view prefix) {
  std::vector<std::string> names;
  if (HoldsNul(folder)) return names;
  struct stat folder_stat;
  bool has_folder_stat = false;
  const std::string host =
      ResolveFolder(*this, drives_.ToHost(folder), &folder_stat, &has_folder_stat);
  if (host.empty()) return names;
  // From the folder's listing, which notifications keep as the folder stands.
  names = listings_.NamesStartingWith(host, prefix, has_folder_stat ? &folder_stat : nullptr);
  return names;
}

std::string PosixFileSystem::HostPath(const std::string& path) {
  RefuseNul("HostPath", path);
  bool exists = false;
  return Resolve(path, &exists);
}

std::string PosixFileSystem::WindowsPath(const std::string& host_path) {
  return drives_.ToWindows(host_path);
}

}  // namespace qen::platform
