// The file system as the family sees it: Windows paths ("C:\FileLoc", "Z:\tmp\a.POF"), names
// matched ignoring letter case, renames that never replace, CR LF lines. Every path that crosses
// this interface is in Windows form; only the implementation turns it into a host path.
//
// Every failure is a SystemError carrying the operation and the Windows path. A file that does
// not exist is not a failure for Stat (it gives nullopt); for every other call it is. A path that
// holds a NUL character names no file (the system would cut it short and reach another one):
// Stat and Stamp give nullopt for it, every other call fails with the reason "invalid name"
// (kind() kInvalidName). Failures that callers act on carry their kind(): kNotFound,
// kTargetExists, kCrossDevice, kInUse; the reason is for people to read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qen/export.h>

#include <qen/error.h>

namespace qen::platform {

// Identity of one version of a file: full-resolution modification time, size and inode, so a
// file replaced or rewritten within one second never matches an old cache slot.
struct FileStamp {
  int64_t mtime_ns = 0;
  int64_t size = -1;
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

// Whether two stamps are of one file (or link, or folder), whatever was written into it since:
// the same inode on the same file system. An inode number alone may be another file's on
// another file system.
inline bool SameFile(const FileStamp& a, const FileStamp& b) {
  return a.inode == b.inode && a.device == b.device;
}

struct DateTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

// What stands at a path, looked at without following a symbolic link there.
enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

struct EntryInfo {
  EntryKind kind = EntryKind::kNone;
  bool owned = false;  // by the user running the program
  // How many names the file has (0 where unknown; 65535 for that many or more): a file renamed
  // by a link and an unlink that were parted has two. (Where the bytes after `owned` were only
  // padding: the size and the other members' places stay those of programs built before.)
  uint16_t links = 0;
  FileStamp stamp;  // of the entry itself (a link's own, not its target's)
  // When the entry last changed in any way, a rename included (0 where unknown): tells a file
  // moved to this name again from one that stayed.
  int64_t changed_ns = 0;
  // When the entry was created (0 where the file system does not keep it); a rename keeps it.
  int64_t born_ns = 0;
};

struct FileInfo {
  std::string stored_name;  // the file's own name as the file system lists it (no folder)
  int64_t size = 0;
  DateTime modified;  // last-modified date and time, local time, to the second
  FileStamp stamp;
};

// Whether a file is open for writing anywhere but in the opening that asks: writers that take no
// lock (a shell's >>, the family's other programs) keep writing into a file that was moved away
// from its path while they held it open.
enum class Writers {
  kNone,     // nobody: nothing more can arrive unless someone opens it by its name again
  kSome,     // at least one opening for writing, in this program or another
  kUnknown,  // the system cannot tell (another user's file, a file system without leases, a
             // shared folder whose other computers it does not see)
};

// A lock that a program holds on a file to tell the others that a piece of work on the file is
// under way. It keeps nobody from reading, writing, renaming or deleting the file, and it follows
// the file through renames. It ends when the object is destroyed or when its program ends, however
// that ends: a killed program holds no lock.
class QEN_CXX_API FileLock {
 public:
  virtual ~FileLock() = default;
};

// A file open for reading from its start. serial() is the file serial under which it was opened
// (the lowest number from 1 that no other file open through the same FileSystem holds).
class QEN_CXX_API InputFile {
 public:
  virtual ~InputFile() = default;
  virtual int serial() const = 0;
  // Reads up to n bytes; returns the number read, 0 at the end of the file.
  virtual size_t Read(char* buffer, size_t n) = 0;
  // The stamp of the opened file, without looking its path up again; nullopt for a folder.
  virtual std::optional<FileStamp> Stamp() = 0;
  // Waits until no append through OutputFile::AppendLines is under way on the file, and holds
  // new ones back until this opening ends, so that what is read holds no half-written append
  // (a long append becomes visible to readers a page at a time). Does nothing where the file
  // system has no locks.
  virtual void WaitForAppends() {}
  // Takes a shared lock on the opened file that the returned object holds (after this opening
  // closes, and wherever the file is renamed to) until it is destroyed or its program ends;
  // nullptr while a program holds the file's lock through FileSystem::TryLock. Tells others
  // that a piece of work on the file is under way, as TryLock does. Where the file system has
  // no locks, the object guards nothing.
  virtual std::unique_ptr<FileLock> TryLockShared() { return std::make_unique<FileLock>(); }
  // Whether anyone else has the opened file open for writing, at this moment. Asking takes
  // nothing from the writers and holds nothing afterwards.
  virtual Writers OtherWriters() { return Writers::kUnknown; }
};

// A file open for appending (created when missing).
class QEN_CXX_API OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual int serial() const = 0;
  virtual void Write(std::string_view bytes) = 0;
  // The file's length before this opening wrote anything.
  virtual int64_t initial_size() const = 0;
  // The last byte of the file as it was opened (-1 when it was empty, or when the file may only
  // be written); lets a writer see whether a file written by another tool lacks its final line
  // break.
  virtual int last_byte() const = 0;
  // Writes the bytes at the file's end as one write, with a CR LF in front when the file's last
  // byte is no line end (a last line that another tool left without its line break). Appends
  // through this call take turns on the file, in this program and in others, so that none of
  // them takes another's half-written bytes for such a line. A file that may only be written
  // gets no CR LF (its last byte cannot be read).
  virtual void AppendLines(std::string_view bytes) = 0;
  // Waits until what this opening wrote (data and length) is on the disk, so that a power cut
  // from now on cannot take it: a rewrite calls it before its new file takes the databank's
  // place, an append in full durability before it returns. Does nothing where there is no disk.
  virtual void Flush() {}
};

// A file open for single-byte access at positions (counted from 0 here).
class QEN_CXX_API RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual int serial() const = 0;
  // The stamp of the opened file (its size among it), without looking its path up again.
  virtual FileStamp Stamp() = 0;
  // Reads up to n bytes at the position; returns the number read.
  virtual size_t ReadAt(int64_t position, char* buffer, size_t n) = 0;
  virtual void WriteAt(int64_t position, std::string_view bytes) = 0;
  // Writes the bytes at the file's end as one write, so appends of other programs never
  // overlap them. Ends the opening's writes at positions: call nothing but ReadAt afterwards.
  virtual void Append(std::string_view bytes) = 0;
  // Whether the opened file has lost its last name (deleted, whatever path it had): what was
  // written into it reaches nobody. A writer cannot tell this from the path alone, whose file
  // may be a new one that was given the same identity.
  virtual bool Deleted() { return false; }
  // As OutputFile::Flush.
  virtual void Flush() {}
};

class QEN_CXX_API FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The file at the path, found by its exact name or else ignoring letter case; nullopt when no
  // such file exists (a folder is no file). One file-system query when the exact name exists.
  virtual std::optional<FileInfo> Stat(const std::string& path) = 0;
  bool Exists(const std::string& path) { return Stat(path).has_value(); }
  // Only the stamp of the file (nullopt when there is none): the cheapest question, which the
  // caches ask on every hit.
  virtual std::optional<FileStamp> Stamp(const std::string& path) {
    std::optional<FileInfo> info = Stat(path);
    if (!info) return std::nullopt;
    return info->stamp;
  }

  // What stands at the path itself (exact name first, else ignoring letter case); a symbolic
  // link is reported as such, never followed. For names that anyone may plant (the shared
  // temporary folder). The default knows only files, for wrappers that do not forward it.
  virtual EntryInfo Inspect(const std::string& path) {
    std::optional<FileInfo> info = Stat(path);
    if (!info) return {};
    EntryInfo entry;
    entry.kind = EntryKind::kFile;
    entry.owned = true;
    entry.stamp = info->stamp;
    return entry;
  }

  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // Creates the file when missing; a new file keeps the case of the name it was given.
  virtual std::unique_ptr<OutputFile> OpenAppend(const std::string& path) = 0;
  // Creates the file only when no file of that name exists; nullptr when one does.
  virtual std::unique_ptr<OutputFile> CreateNew(const std::string& path) = 0;
  // Unlike OpenAppend, holds nothing against a rename of the file while it is open (a rewrite
  // may move it aside meanwhile): a writer through it checks afterwards that the path still
  // names the file it wrote, and writes again otherwise.
  virtual std::unique_ptr<RandomAccessFile> OpenUpdate(const std::string& path) = 0;

  // Renames a file; never replaces an existing target (fails with SystemError instead, whose
  // kind() is kTargetExists, reason() "target exists"). Fails too when source and target lie
  // on different file systems (kCrossDevice, "cross-device").
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& path) = 0;
  // Gives a file a second name (a hard link); never replaces an existing target
  // (kTargetExists). Fails where the file system has no links.
  virtual void Link(const std::string& from, const std::string& to) {
    (void)to;
    throw SystemError("Link", from, "links are not available here");
  }
  // Takes the lock on an existing file without waiting; nullptr when someone else holds it
  // (another program, or another TryLock of this one).
  virtual std::unique_ptr<FileLock> TryLock(const std::string& path) = 0;
  virtual void CreateDirectories(const std::string& path) = 0;
  // The names (as the file system lists them, without the folder) of the files in the folder
  // whose names begin with prefix, ignoring letter case; empty when the folder is missing or
  // cannot be listed. For finding a program's own files beside a shared one, not for paths.
  virtual std::vector<std::string> ListNames(const std::string& folder, std::string_view prefix) {
    (void)folder;
    (void)prefix;
    return {};
  }

  // The host path for a Windows path (for messages to a person and for starting processes).
  virtual std::string HostPath(const std::string& path) = 0;
  // The Windows form of a host path, through the mapped drive with the longest match.
  virtual std::string WindowsPath(const std::string& host_path) = 0;

  // Waits until the names made, renamed and removed in the folder are on the disk: a rename
  // that a power cut could still undo is not yet done for a program that relies on it.
  virtual void FlushFolder(const std::string& folder) { (void)folder; }

  // Whether a path lies in a folder that other computers may share: a network path
  // ("\\\\server\\share\\..."), or a folder on a network file system (or on a FUSE mount, which
  // may be one). Locks taken there need not keep out the other computers' programs.
  virtual bool IsShared(const std::string& path) {
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
           (path[1] == '\\' || path[1] == '/');
  }

  // Whether the files of a folder keep their identity (a stamp's device and inode) under every
  // name they get. Not so on file systems that number a file by the name it is reached through
  // (sshfs, and other FUSE file systems that do not pass the backing inode numbers on): there a
  // file renamed by a hard link, or the link itself, shows another number, and only its length
  // and time tell it.
  virtual bool KeepsIdentity(const std::string& folder) {
    (void)folder;
    return true;
  }

  // Last in the class, so that the calls above keep their places for programs built against the
  // SDK before it.
  // One append and nothing else: opens the file (created when missing), appends the bytes as
  // OutputFile::AppendLines does, waits for the disk when flush is set (as FlushAppend does)
  // and closes it; returns the serial of that opening. Keeps out a rename as an opening through
  // OpenAppend does; a side may do so more cheaply, knowing that nothing follows the write. The
  // default is that opening.
  virtual int AppendLines(const std::string& path, std::string_view bytes, bool flush);

  // Whether the file system that this computer reaches the path through is a network (or FUSE)
  // one: as IsShared, except that a network path which this computer maps to a folder on a disk
  // of its own (as the computer that serves the share does) lies on a local file system. What
  // this program itself does there (a rename, a folder flush) is then done as on any disk.
  virtual bool OnSharedFileSystem(const std::string& path) { return IsShared(path); }
};

// Reads what is left of an opened file, into one buffer sized from the file's length: a
// megabyte-sized databank read through a growing buffer spent most of a rewrite's time copying
// and faulting in the pages of buffers it then threw away.
QEN_CXX_API std::string ReadRest(InputFile& in);
// The same into a buffer whose room is reused (what it held goes).
QEN_CXX_API void ReadRest(InputFile& in, std::string& into);

// Reads a whole file through the interface.
QEN_CXX_API std::string ReadWholeFile(FileSystem& fs, const std::string& path);

}  // namespace qen::platform
