// The file system on Windows, in its own terms: drive paths as they are, names matched by the
// file system, renames that never replace, appenders that keep their file from being renamed
// away, the stamp from the open handle.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <vector>

#include <qen/error.h>
#include "common/text.h"
#include "platform/file_system_rules.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

using Kind = SystemError::Kind;

using rules::HoldsNul;
using rules::kInvalidName;
using rules::RefuseNul;

bool Missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
         error == ERROR_INVALID_DRIVE || error == ERROR_NOT_READY || error == ERROR_DIRECTORY;
}

bool InUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

Kind KindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:  // as on Linux, where a drive that is not mapped is missing
    case ERROR_BAD_NETPATH:
      return Kind::kNotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return Kind::kTargetExists;
    case ERROR_NOT_SAME_DEVICE:
      return Kind::kCrossDevice;
    case ERROR_INVALID_NAME:
      return Kind::kInvalidName;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Kind::kInUse;
    default:
      return Kind::kOther;
  }
}

// A failure of the system, told as the system tells it.
[[noreturn]] void Fail(const char* operation, const std::string& path, DWORD error) {
  throw SystemError(operation, path, ErrorText(error), KindOf(error));
}

using rules::kAppendLockByte;
using rules::kWorkLockByte;

OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

bool LockByte(HANDLE file, uint64_t byte, bool wait, bool shared = false) {
  OVERLAPPED at = At(byte);
  const DWORD flags =
      (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

// The turn of an append (exclusive) or of a reader that waits appends out (shared) on the byte,
// tried without blocking (first yielding, then in 1 ms sleeps): false when the file system has
// no locks; a turn that another program keeps beyond the patience (a program stopped in the
// middle, or one on another computer) fails the operation instead of hanging.
bool WaitForTurn(HANDLE file, uint64_t byte, bool shared, const char* operation,
                 const std::string& path) {
  const ULONGLONG start = GetTickCount64();
  for (int tries = 0;; ++tries) {
    if (LockByte(file, byte, false, shared)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return false;
    if (static_cast<double>(GetTickCount64() - start) > rules::LockPatience() * 1000) {
      throw SystemError(operation, path, rules::LockPatienceReason("append has kept its turn"),
                        SystemError::Kind::kInUse);
    }
    if (tries < 16) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  }
}

void UnlockByte(HANDLE file, uint64_t byte) {
  OVERLAPPED at = At(byte);
  UnlockFileEx(file, 0, 1, 0, &at);
}

int64_t Combine(DWORD high, DWORD low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// A file time (100 ns units since 1601) in nanoseconds since 1970, as on Linux: from 1601 the
// nanoseconds would overflow 64 bits. 0 stays 0 (not known).
int64_t NsSince1970(int64_t file_time) {
  constexpr int64_t k1601To1970 = 116444736000000000;
  return file_time == 0 ? 0 : (file_time - k1601To1970) * 100;
}

FileStamp MakeStamp(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.mtime_ns =
      NsSince1970(Combine(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  stamp.size = Combine(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = static_cast<uint64_t>(Combine(info.nFileIndexHigh, info.nFileIndexLow));
  return stamp;
}

bool IsFolder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DateTime LocalTime(const FILETIME& time) {
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&time, &utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

// An open handle, closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long an opening or removal waits for another program's rename or append to pass: each
// holds the file for a moment only (the same wait as the Linux side's for its locks).
constexpr int kInUseTries = 1000;  // of 1 ms

HANDLE Open(const std::string& system_path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const std::wstring wide = Wide(system_path);
  for (int tries = 0;; ++tries) {
    const HANDLE handle =
        CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        tries >= kInUseTries) {
      return handle;
    }
    ::Sleep(1);
  }
}

// What stands at a path: the attributes and identity of the entry (a link itself, not its
// target); false when nothing does.
bool Look(const std::string& system_path, BY_HANDLE_FILE_INFORMATION* info, DWORD* error) {
  Handle handle(Open(system_path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!handle.valid()) {
    *error = GetLastError();
    return false;
  }
  if (!GetFileInformationByHandle(handle.get(), info)) {
    *error = GetLastError();
    return false;
  }
  return true;
}

// One open file: its handle and its serial, both given back when it closes.
class OpenFile {
 public:
  OpenFile(HANDLE handle, FileSerials& serials, std::string path)
      : handle_(handle), serial_(serials.Acquire()), serials_(serials), path_(std::move(path)) {
    opened_known_ = GetFileInformationByHandle(handle, &opened_) != 0;
    if (opened_known_) volume_ = opened_.dwVolumeSerialNumber;
  }
  ~OpenFile() { serials_.Release(serial_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  HANDLE get() const { return handle_.get(); }
  int serial() const { return serial_; }
  const std::string& path() const { return path_; }

  // position < 0: from the file's own position onwards (a stream).
  size_t ReadAt(int64_t position, char* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
      DWORD got = 0;
      BOOL ok;
      if (position < 0) {
        ok = ReadFile(get(), buffer + done, want, &got, nullptr);
      } else {
        OVERLAPPED at = At(static_cast<uint64_t>(position) + done);
        ok = ReadFile(get(), buffer + done, want, &got, &at);
      }
      if (!ok) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        Fail("Read", path_, error);
      }
      if (got == 0) break;
      done += got;
      if (position < 0) break;  // a stream read returns what one call gave
    }
    return done;
  }

  // position < 0: at the end of the file (the handle may append only).
  void WriteAt(int64_t position, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD put = 0;
      OVERLAPPED at = position < 0 ? At(~uint64_t{0})  // all ones: the end of the file
                                   : At(static_cast<uint64_t>(position) + done);
      if (!WriteFile(get(), bytes.data() + done, want, &put, &at)) {
        Fail("Write", path_, GetLastError());
      }
      done += put;
    }
  }

  void Flush() {
    if (!FlushFileBuffers(get())) Fail("Flush", path_, GetLastError());
  }

  // The status as the opening found it (asked once, for the volume): what an appender needs of
  // the file's length before it wrote anything, without asking again.
  BY_HANDLE_FILE_INFORMATION StatusAtOpening() { return opened_known_ ? opened_ : Status(); }

  BY_HANDLE_FILE_INFORMATION Status() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(get(), &info)) Fail("Stat", path_, GetLastError());
    // An open file stays on its volume; Wine gives no volume for a handle whose file has been
    // renamed since it was opened, which would make the file look like another.
    info.dwVolumeSerialNumber = volume_;
    return info;
  }

 private:
  Handle handle_;
  int serial_;
  FileSerials& serials_;
  std::string path_;
  DWORD volume_ = 0;
  BY_HANDLE_FILE_INFORMATION opened_{};
  bool opened_known_ = false;
};

class WindowsFileLock : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE handle) : handle_(handle) {}

 private:
  Handle handle_;  // closing it gives the lock back
};

class WindowsInputFile : public InputFile {
 public:
  WindowsInputFile(HANDLE handle, FileSerials& serials, std::string path)
      : file_(handle, serials, std::move(path)) {}
  int serial() const override { return file_.serial(); }
  size_t Read(char* buffer, size_t n) override { return file_.ReadAt(-1, buffer, n); }
  std::optional<FileStamp> Stamp() override {
    const BY_HANDLE_FILE_INFORMATION info = file_.Status();
    if (IsFolder(info)) return std::nullopt;
    return MakeStamp(info);
  }
  // Held until the file closes: appenders take the same byte exclusively.
  void WaitForAppends() override {
    WaitForTurn(file_.get(), kAppendLockByte, true, "Read", file_.path());
  }
  std::unique_ptr<FileLock> TryLockShared() override {
    // A handle of its own to the same file (not to its path, which may name another by now):
    // the lock stays with it after this one closes.
    const HANDLE handle =
        ReOpenFile(file_.get(), FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShareAll, 0);
    if (handle == INVALID_HANDLE_VALUE) Fail("TryLock", file_.path(), GetLastError());
    if (!LockByte(handle, kWorkLockByte, false, true)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
      Fail("TryLock", file_.path(), error);
    }
    return std::make_unique<WindowsFileLock>(handle);
  }
  Writers OtherWriters() override {
    // An opening that does not share writing is refused while any handle may write: the
    // question Windows answers for the file itself, wherever it has been renamed to.
    constexpr DWORD kNoWriters = FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE handle = ReOpenFile(file_.get(), FILE_READ_DATA, kNoWriters, 0);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) {
      // Where reopening a handle is not to be had (Wine), the same opening by the file's present
      // name, checked to be the same file.
      wchar_t name[32768];
      const DWORD length = GetFinalPathNameByHandleW(file_.get(), name, 32768, 0);
      if (length == 0 || length >= 32768) return Writers::kUnknown;
      handle = CreateFileW(name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, kNoWriters, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
        const bool same = GetFileInformationByHandle(file_.get(), &mine) &&
                          GetFileInformationByHandle(handle, &theirs) &&
                          mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                          mine.nFileIndexLow == theirs.nFileIndexLow &&
                          mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber;
        CloseHandle(handle);
        return same ? Writers::kNone : Writers::kUnknown;
      }
    }
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return Writers::kNone;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Writers::kSome : Writers::kUnknown;
  }

 private:
  OpenFile file_;
};

class WindowsOutputFile : public OutputFile {
 public:
  WindowsOutputFile(HANDLE handle, FileSerials& serials, std::string path, bool readable)
      : file_(handle, serials, std::move(path)), readable_(readable) {
    const BY_HANDLE_FILE_INFORMATION info = file_.StatusAtOpening();
    initial_size_ = Combine(info.nFileSizeHigh, info.nFileSizeLow);
  }
  int serial() const override { return file_.serial(); }
  void Write(std::string_view bytes) override { file_.WriteAt(-1, bytes); }
  int64_t initial_size() const override { return initial_size_; }
  int last_byte() const override {
    // Read when asked, as on Linux: appends ask the file as it is then, under their lock.
    if (last_byte_ == kNotRead) {
      last_byte_ = readable_ && initial_size_ > 0 ? ByteAt(initial_size_ - 1) : -1;
    }
    return last_byte_;
  }
  void Flush() override { file_.Flush(); }
  void AppendLines(std::string_view bytes) override {
    const bool locked = WaitForTurn(file_.get(), kAppendLockByte, false, "Append", file_.path());
    struct Unlock {
      HANDLE file;
      bool locked;
      ~Unlock() {
        if (locked) UnlockByte(file, kAppendLockByte);
      }
    } unlock{file_.get(), locked};
    const auto end_now = [&](bool pause) {
      if (pause) Sleep(static_cast<DWORD>(rules::kEndPause * 1000));
      const BY_HANDLE_FILE_INFORMATION info = file_.Status();
      rules::FileEnd end;
      end.size = Combine(info.nFileSizeHigh, info.nFileSizeLow);
      if (readable_ && end.size > 0) end.last = ByteAt(end.size - 1);
      return end;
    };
    if (rules::AppendNeedsLineBreak(end_now(false), [&] { return end_now(true); })) {
      std::string with_break = "\r\n";
      with_break += bytes;
      file_.WriteAt(-1, with_break);
      return;
    }
    file_.WriteAt(-1, bytes);
  }

 private:
  int ByteAt(int64_t position) const {
    char c = 0;
    return file_.ReadAt(position, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }

  static constexpr int kNotRead = -2;
  mutable OpenFile file_;
  bool readable_;
  int64_t initial_size_ = 0;
  mutable int last_byte_ = kNotRead;
};

class WindowsRandomAccessFile : public RandomAccessFile {
 public:
  WindowsRandomAccessFile(HANDLE handle, FileSerials& serials, std::string path)
      : file_(handle, serials, std::move(path)) {}
  int serial() const override { return file_.serial(); }
  FileStamp Stamp() override { return MakeStamp(file_.Status()); }
  size_t ReadAt(int64_t position, char* buffer, size_t n) override {
    if (position < 0) Fail("Read", file_.path(), ERROR_NEGATIVE_SEEK);
    return file_.ReadAt(position, buffer, n);
  }
  void WriteAt(int64_t position, std::string_view bytes) override {
    if (position < 0) Fail("Write", file_.path(), ERROR_NEGATIVE_SEEK);
    file_.WriteAt(position, bytes);
  }
  void Append(std::string_view bytes) override { file_.WriteAt(-1, bytes); }
  void Flush() override { file_.Flush(); }
  bool Deleted() override {
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &info, sizeof info)) {
      return false;
    }
    return info.DeletePending || info.NumberOfLinks == 0;
  }

 private:
  OpenFile file_;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

WindowsFileSystem::WindowsFileSystem(std::string drives) : drives_(std::move(drives)) {
  while (!drives_.empty() && (drives_.back() == '\\' || drives_.back() == '/')) {
    drives_.pop_back();
  }
  // Drive C: of the stand-in drives is there from the start, as C: is on a running system.
  if (!drives_.empty()) CreateDirectoryW(Wide(drives_ + "\\drive_c").c_str(), nullptr);
}

std::string WindowsFileSystem::SystemPath(const std::string& path) const {
  const rules::WindowsPathParts parts = rules::SplitWindowsPath(path);
  const char letter = parts.letter;
  const std::vector<std::string_view>& names = parts.names;
  // In the stand-in drives, drive X: is the folder drive_x, as in a Wine prefix; Z: stays the
  // system's own, as the host's root does on Linux. A network share goes to the system as it
  // is; in the stand-in drives it is the folder dosdevices\unc\server\share, as on Linux.
  std::string out;
  if (letter == 0) {
    out = drives_.empty() ? "\\\\" : drives_ + "\\dosdevices\\unc\\";
    out += parts.server;
    if (!parts.share.empty()) {
      out += '\\';
      out += parts.share;
    }
  } else {
    out = drives_.empty() || letter == 'Z'
              ? std::string(1, letter) + ":"
              : drives_ + "\\drive_" + static_cast<char>(letter - 'A' + 'a');
  }
  for (std::string_view name : names) {
    out += '\\';
    out += name;
  }
  if (names.empty()) out += '\\';
  return out;
}

std::optional<FileStamp> WindowsFileSystem::Stamp(const std::string& path) {
  if (HoldsNul(path)) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  Handle handle(Open(SystemPath(path), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (Missing(error)) return std::nullopt;
    Fail("Stat", path, error);
  }
  if (!GetFileInformationByHandle(handle.get(), &info)) Fail("Stat", path, GetLastError());
  if (IsFolder(info)) return std::nullopt;
  return MakeStamp(info);
}

std::optional<FileInfo> WindowsFileSystem::Stat(const std::string& path) {
  // The listing call takes * and ? as patterns: a name holding them would find another file.
  // Windows allows neither in a name, so nothing stands there.
  if (HoldsNul(path) || path.find_first_of("*?") != std::string::npos) return std::nullopt;
  const std::string system_path = SystemPath(path);
  // The listing gives the name as stored; the handle gives the identity for the stamp.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(Wide(system_path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (Missing(error) || error == ERROR_NO_MORE_FILES) return std::nullopt;
    Fail("Stat", path, error);
  }
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  const std::optional<FileStamp> stamp = Stamp(path);
  if (!stamp) return std::nullopt;  // gone meanwhile
  FileInfo info;
  info.stored_name = Narrow(found.cFileName);
  info.size = stamp->size;
  info.modified = LocalTime(found.ftLastWriteTime);
  info.stamp = *stamp;
  return info;
}

EntryInfo WindowsFileSystem::Inspect(const std::string& path) {
  if (HoldsNul(path)) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = 0;
  if (!Look(SystemPath(path), &info, &error)) {
    if (Missing(error)) return {};
    Fail("Inspect", path, error);
  }
  EntryInfo entry;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry.kind = EntryKind::kLink;
  } else if (IsFolder(info)) {
    entry.kind = EntryKind::kFolder;
  } else {
    entry.kind = EntryKind::kFile;
  }
  // Whose a file is matters where anyone may plant one; a user's temporary folder on Windows
  // is the user's own, so every entry found there counts as the user's.
  entry.owned = true;
  entry.stamp = MakeStamp(info);
  entry.links = static_cast<uint16_t>(std::min<DWORD>(info.nNumberOfLinks, UINT16_MAX));
  Handle handle(Open(SystemPath(path), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  FILE_BASIC_INFO basic{};
  if (handle.valid() &&
      GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    entry.changed_ns = NsSince1970(basic.ChangeTime.QuadPart);
    entry.born_ns = NsSince1970(basic.CreationTime.QuadPart);
  }
  return entry;
}

std::unique_ptr<InputFile> WindowsFileSystem::OpenRead(const std::string& path) {
  RefuseNul("OpenRead", path);
  const HANDLE handle = Open(SystemPath(path), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) Fail("OpenRead", path, GetLastError());
  return std::make_unique<WindowsInputFile>(handle, serials_, path);
}

namespace {

// An appender: may read (for the last byte) and append, shares reading and writing but not
// deletion, so nobody renames or deletes the file while it is open.
constexpr DWORD kAppendAccess =
    FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kWriteOnlyAppendAccess = FILE_READ_ATTRIBUTES | FILE_APPEND_DATA | SYNCHRONIZE;
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

std::unique_ptr<OutputFile> WindowsFileSystem::OpenAppend(const std::string& path) {
  RefuseNul("OpenAppend", path);
  const std::string system_path = SystemPath(path);
  bool readable = true;
  HANDLE handle = Open(system_path, kAppendAccess, kWriterShare, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    readable = false;
    handle = Open(system_path, kWriteOnlyAppendAccess, kWriterShare, OPEN_ALWAYS);
  }
  if (handle == INVALID_HANDLE_VALUE) Fail("OpenAppend", path, GetLastError());
  return std::make_unique<WindowsOutputFile>(handle, serials_, path, readable);
}

std::unique_ptr<OutputFile> WindowsFileSystem::CreateNew(const std::string& path) {
  RefuseNul("CreateNew", path);
  const HANDLE handle = Open(SystemPath(path), kAppendAccess, kWriterShare, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return nullptr;
    Fail("CreateNew", path, error);
  }
  return std::make_unique<WindowsOutputFile>(handle, serials_, path, true);
}

std::unique_ptr<RandomAccessFile> WindowsFileSystem::OpenUpdate(const std::string& path) {
  RefuseNul("OpenUpdate", path);
  const HANDLE handle =
      Open(SystemPath(path), GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) Fail("OpenUpdate", path, GetLastError());
  return std::make_unique<WindowsRandomAccessFile>(handle, serials_, path);
}

void WindowsFileSystem::Rename(const std::string& from, const std::string& to) {
  RefuseNul("Rename", from);
  if (HoldsNul(to)) throw SystemError("Rename", from, kInvalidName, Kind::kInvalidName);
  const std::wstring source = Wide(SystemPath(from));
  const std::wstring target = Wide(SystemPath(to));
  // A file that a writer holds open cannot be renamed; the writer holds it for one append or
  // inscription, so wait a moment for it (as long as the Linux side waits for its lock).
  for (int tries = 0;; ++tries) {
    // Written through: the move is on the disk when the call returns, as a folder flush makes
    // it on Linux.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      throw SystemError("Rename", from, "target exists", Kind::kTargetExists);
    }
    if (error == ERROR_NOT_SAME_DEVICE) {
      throw SystemError("Rename", from, "cross-device", Kind::kCrossDevice);
    }
    if (!InUse(error)) Fail("Rename", from, error);
    if (tries >= kInUseTries) {
      throw SystemError("Rename", from, "in use by another program", Kind::kInUse);
    }
    ::Sleep(1);
  }
}

void WindowsFileSystem::Link(const std::string& from, const std::string& to) {
  RefuseNul("Link", from);
  if (HoldsNul(to)) throw SystemError("Link", from, kInvalidName, Kind::kInvalidName);
  if (CreateHardLinkW(Wide(SystemPath(to)).c_str(), Wide(SystemPath(from)).c_str(), nullptr)) {
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    throw SystemError("Link", from, "target exists", Kind::kTargetExists);
  }
  Fail("Link", from, error);
}

void WindowsFileSystem::Remove(const std::string& path) {
  RefuseNul("Remove", path);
  const std::wstring system_path = Wide(SystemPath(path));
  for (int tries = 0; !DeleteFileW(system_path.c_str()); ++tries) {
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || tries >= kInUseTries) Fail("Remove", path, error);
    ::Sleep(1);
  }
}

std::unique_ptr<FileLock> WindowsFileSystem::TryLock(const std::string& path) {
  RefuseNul("TryLock", path);
  const HANDLE handle =
      Open(SystemPath(path), GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) Fail("TryLock", path, GetLastError());
  if (!LockByte(handle, kWorkLockByte, false)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
    Fail("TryLock", path, error);
  }
  return std::make_unique<WindowsFileLock>(handle);
}

void WindowsFileSystem::FlushFolder(const std::string& folder) {
  RefuseNul("FlushFolder", folder);
  // Renames are written through already; a folder's own buffers are flushed where the system
  // allows it (NTFS does for a folder opened for adding files), and nothing is lost where not.
  Handle handle(Open(SystemPath(folder), FILE_ADD_FILE | FILE_TRAVERSE, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS));
  if (handle.valid()) FlushFileBuffers(handle.get());
}

bool WindowsFileSystem::IsShared(const std::string& path) {
  if (rules::IsNetworkPath(path)) return true;
  if (HoldsNul(path)) return false;
  // The drive the system reaches the path on (a stand-in drive is a folder of a real one).
  const std::string system_path = SystemPath(path);
  if (rules::IsNetworkPath(system_path)) return true;
  if (system_path.size() < 2 || system_path[1] != ':') return false;
  const std::string root = system_path.substr(0, 2) + "\\";
  return GetDriveTypeW(Wide(root).c_str()) == DRIVE_REMOTE;
}

std::vector<std::string> WindowsFileSystem::ListNames(const std::string& folder,
                                                      std::string_view prefix) {
  std::vector<std::string> names;
  // The pattern must match nothing but the prefix: * and ? in it would be patterns too.
  if (HoldsNul(folder) || prefix.find_first_of("*?") != std::string_view::npos) return names;
  WIN32_FIND_DATAW found{};
  const std::string pattern = SystemPath(folder + "\\" + std::string(prefix) + "*");
  HANDLE search = FindFirstFileW(Wide(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name = Narrow(found.cFileName);
    // The system also matches the short (8.3) names: only long names that begin so count.
    if (text::StartsWithIgnoreCase(name, prefix)) names.push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void WindowsFileSystem::CreateDirectories(const std::string& path) {
  RefuseNul("CreateDirectories", path);
  const std::string system_path = SystemPath(path);
  // Every folder from the top, the stand-in drives' own folder included.
  size_t pos = system_path.find('\\');
  if (system_path.rfind("\\\\", 0) == 0) pos = system_path.find('\\', 2);
  while (pos != std::string::npos) {
    pos = system_path.find('\\', pos + 1);
    const std::string folder = system_path.substr(0, pos);
    if (folder.size() <= 3 && folder.back() == ':') continue;  // "C:" itself
    if (!CreateDirectoryW(Wide(folder).c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          continue;
        }
      }
      Fail("CreateDirectories", path, error);
    }
  }
}

std::string WindowsFileSystem::HostPath(const std::string& path) {
  RefuseNul("HostPath", path);
  return SystemPath(path);
}

std::string WindowsFileSystem::WindowsPath(const std::string& host_path) {
  if (drives_.empty()) return host_path;
  // Inside the stand-in drives: "<drives>\drive_x\rest" is X:\rest.
  const std::string prefix = drives_ + "\\drive_";
  const size_t letter_at = prefix.size();
  if (host_path.size() > letter_at &&
      text::EqualsIgnoreCase(std::string_view(host_path).substr(0, letter_at), prefix) &&
      IsLetter(host_path[letter_at]) &&
      (host_path.size() == letter_at + 1 || host_path[letter_at + 1] == '\\')) {
    std::string rest = host_path.substr(letter_at + 1);
    if (rest.empty()) rest = "\\";
    return std::string(1, text::ToUpper(host_path[letter_at])) + ":" + rest;
  }
  return host_path;
}

}  // namespace qen::platform
