// What the two sides of the file system (linux/ and windows/) must agree on, so that programs of
// the family on either side, and the family's other programs, meet the same files the same way.
// Each side includes this and spells none of it again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qen/error.h>

namespace qen::platform::rules {

// Locks that programs place on bytes far beyond the end of any file, so that they never keep
// anyone from reading or writing the file's content (on Windows a locked range cannot be written
// by others). One byte for the lock of TryLock (exclusive; TryLockShared takes it shared), one
// for the turns of appends (exclusive while appending; shared while a reader waits them out, and
// on Linux while a rename waits for an append that holds its turn instead of the rename guard).
inline constexpr uint64_t kWorkLockByte = uint64_t{1} << 62;
inline constexpr uint64_t kAppendLockByte = kWorkLockByte + 1;

// How long a lock that another program holds for a moment (an append's turn, a rename's guard)
// is waited for before the call fails, naming the file: a program stopped in the middle of its
// work, or one on another computer, would otherwise hold the caller for ever. 60 s by default;
// tests shorten it. For the whole program.
double LockPatience();
void SetLockPatience(double seconds);
// The reason of such a failure: "another program's <what> for over 60 s".
std::string LockPatienceReason(std::string_view what);

// Whether an append puts a CR LF in front of its bytes: the file's last byte is no line end (a
// last line that another tool left without its break). Such a byte may also be the first page
// of another program's write still under way (a write shows a page at a time, and programs
// that take no lock write while we hold our turn): the file counts as left without its break
// only once its length has stood still over a pause. look_again pauses kEndPause and gives the
// file's end then; it is called only for a last byte that is no line end.
struct FileEnd {
  int64_t size = 0;
  int last = -1;  // the last byte, -1 when the file is empty or cannot be read
};
inline constexpr double kEndPause = 0.001;
inline constexpr int kEndLooks = 20;
template <typename LookAgain>
bool AppendNeedsLineBreak(FileEnd end, LookAgain look_again) {
  for (int look = 0;; ++look) {
    if (end.size <= 0 || end.last < 0 || end.last == '\r' || end.last == '\n') return false;
    if (look == kEndLooks) return true;
    const FileEnd now = look_again();
    if (now.size == end.size) return true;
    end = now;
  }
}

// A path that holds a NUL names no file: the system would take it up to the NUL and reach
// another one ("bank.txt" NUL ".other" would reach bank.txt). Questions (Stat, Stamp, Inspect,
// ListNames) give no file for it; every other call fails with this reason.
inline constexpr const char* kInvalidName = "invalid name";
inline bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
inline void RefuseNul(const char* operation, const std::string& path) {
  if (HoldsNul(path)) {
    throw SystemError(operation, path, kInvalidName, SystemError::Kind::kInvalidName);
  }
}

// A Windows path as both sides read it: a drive letter (upper case; C when none is given), or a
// network share, then the names of its folders and file. "\" and "/" both separate; empty names
// and "." are dropped; ".." goes up one name, never above the drive's or the share's root.
// "C:a\.\b\..\c" is C: a c. A path that begins with two separators is a network path:
// "\\server\share\a" is the share "share" of the computer "server", then a (letter 0).
struct WindowsPathParts {
  char letter = 'C';
  std::string_view server;  // a network path's computer ("" for a drive's path) ...
  std::string_view share;   // ... and its share ("" when the path names the computer alone)
  std::vector<std::string_view> names;  // views into the path given
};
WindowsPathParts SplitWindowsPath(std::string_view path);

// Whether a path names a network share's file ("\\server\share\..."): never a name relative to
// a program's folder or a drive's.
inline bool IsNetworkPath(std::string_view path) {
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/');
}

// Names match ignoring letter case as the side's own file system matches them when it finds a
// file: Windows by its own rule; Linux, which matches by itself nothing, by the letters A to Z
// (text::EqualsIgnoreCase). A change notifier matches the names of changed files by the same
// rule as its side's file system, so that it tells of the file that the same name opens.

}  // namespace qen::platform::rules
