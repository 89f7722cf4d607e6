// The Linux implementations of the platform services (used only inside platform/linux/).
//
// Drives: a prefix folder QEN_PREFIX (default ~/.local/share/qen); drive C: is
// $QEN_PREFIX/drive_c (created on first use); any letter can be mapped by a symbolic link
// $QEN_PREFIX/dosdevices/x: to a host folder; Z: is / unless mapped otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qen/platform/change_notifier.h>
#include <qen/platform/clock.h>
#include <qen/platform/environment.h>
#include <qen/platform/file_system.h>
#include <qen/platform/processes.h>
#include <qen/platform/user_interface.h>
#include "platform/file_serials.h"
#include "platform/headless.h"
#include "platform/linux/folder_listings.h"

namespace qen::platform {

class DriveMap {
 public:
  // prefix: the host folder of QEN_PREFIX.
  explicit DriveMap(std::string prefix);
  ~DriveMap();
  DriveMap(const DriveMap&) = delete;
  DriveMap& operator=(const DriveMap&) = delete;
  const std::string& prefix() const { return prefix_; }
  // Network shares: "\\server\share" is the folder $QEN_PREFIX/dosdevices/unc/server/share (a
  // link, or a folder; names matched ignoring letter case, as a drive's are), the layout that
  // Wine uses too. A share that is not mapped gives the path of its (missing) link there.
  //
  // Host folder of a drive letter (upper case), without trailing "/"; empty for "/". A letter
  // that is not mapped gives the path of its (missing) dosdevices link, so that every file
  // operation on it fails as "not found".
  std::string DriveRoot(char letter);
  // Windows path -> host path, with "\" turned into "/". Names are not case-matched here.
  // Separators may be "\" or "/", repeated ones count as one, "." and ".." are resolved within
  // the path and never climb above the drive's root. A path without a drive letter ("\x",
  // "x\y") is taken from the root of C:, which stands for the current directory of a Windows
  // program (the host's working directory is never used); "D:x" is taken from the root of D:.
  std::string ToHost(const std::string& windows_path);
  // Where the lookup of a host path starts: a folder held open and the path below it (for the
  // *at() system calls), or AT_FDCWD and the whole path.
  struct LookupStart {
    int folder;
    const char* rest;
  };
  // The same conversion, kept in a slot of the calling thread: the reference stays valid until
  // that thread's next conversion (by any DriveMap). For a path used at once in a system call;
  // start, when given, receives where its lookup can begin (valid as long as the reference).
  const std::string& ToHostRef(const std::string& windows_path, LookupStart* start = nullptr);
  // Where the lookup of a host path (one that the calling thread's last conversion gave, or a
  // name in its folders, letter case matched) can begin: below that conversion's drive root
  // when the path lies under it, else the whole path. Valid as long as host.
  LookupStart Within(const std::string& host) const;
  // Host path -> Windows path through the mapped drive with the longest match. A relative host
  // path is taken from the working directory. When no drive matches (Z: mapped elsewhere), the
  // path is given on Z: all the same.
  std::string ToWindows(const std::string& host_path);

 private:
  struct Root {
    std::string host;   // canonical host folder, "" for "/"
    std::string alias;  // the folder as configured, when it differs from host
    bool mapped = false;
    std::string windows;  // a share's root as a Windows path ("\\server\share"); "" for a drive
    // The root folder held open, as Windows holds a drive, so that a lookup walks only the
    // folders below it (the prefix's folders cost as much again on every stat or open); -1
    // when the folder was missing at first use, or for "/".
    int folder = -1;
  };
  const Root& Resolve(char letter);  // caller holds mutex_
  // A network share's root ("" share: the computer's folder of shares); caller holds mutex_.
  const Root& ResolveShare(std::string_view server, std::string_view share);
  // Resolves every share mapped in dosdevices/unc (for ToWindows); caller holds mutex_.
  void ResolveAllShares();
  // Windows path -> host path; gives the length of the drive root's part and its folder.
  size_t Convert(const std::string& windows_path, std::string* host, int* folder);

  std::string prefix_;
  std::mutex mutex_;
  std::map<char, Root> roots_;          // resolved lazily, once per letter
  std::map<std::string, Root> shares_;  // by "server\share" in lower case, likewise
  bool all_resolved_ = false;
  // Tells the per-thread memo of the last conversion (see ToHostRef) which map made it: the
  // caches ask for the same file's stamp many times a second. A conversion never changes once
  // made, since each letter's root is resolved once.
  const uint64_t id_;
};

// The prefix chosen by QEN_PREFIX, or ~/.local/share/qen.
std::string DefaultPrefix();

// Makes every missing folder along an absolute host path, new ones with the given mode (as the
// umask lets it). "" when the path is a folder at the end; else the first folder that could not
// be made, with errno telling why.
std::string MakeHostFolders(const std::string& path, unsigned mode);

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string prefix = DefaultPrefix());
  ~PosixFileSystem() override;

  std::optional<FileInfo> Stat(const std::string& path) override;
  std::optional<FileStamp> Stamp(const std::string& path) override;
  EntryInfo Inspect(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path) override;
  int AppendLines(const std::string& path, std::string_view bytes, bool flush) override;
  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override;
  std::unique_ptr<RandomAccessFile> OpenUpdate(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  void Link(const std::string& from, const std::string& to) override;
  std::unique_ptr<FileLock> TryLock(const std::string& path) override;
  void CreateDirectories(const std::string& path) override;
  std::vector<std::string> ListNames(const std::string& folder, std::string_view prefix) override;
  void FlushFolder(const std::string& folder) override;
  bool IsShared(const std::string& path) override;
  bool OnSharedFileSystem(const std::string& path) override;
  bool KeepsIdentity(const std::string& folder) override;
  std::string HostPath(const std::string& path) override;
  std::string WindowsPath(const std::string& host_path) override;

  DriveMap& drives() { return drives_; }
  FileSerials& serials() { return serials_; }
  FolderListings& listings() { return listings_; }

 private:
  // Host path of an existing file, matched ignoring case when the exact name is missing;
  // for a missing file, the host path with the folder matched and the name as given.
  // plain_file, when given, tells whether the exact name was found to be a plain file.
  std::string Resolve(const std::string& path, bool* exists, bool* plain_file = nullptr);
  // The same for a name about to be made (created, or the target of a rename or link): such a
  // name is missing as a rule, so its folder's listing is asked at once, without a look at the
  // exact name that would fail first.
  std::string ResolveTarget(const std::string& path, bool* exists);
  // A descriptor of the file opened for appending, created when missing; -1 with errno.
  // opened: the host path opened.
  int OpenForAppending(const std::string& path, std::string* opened);

  DriveMap drives_;
  FileSerials serials_;
  FolderListings listings_;
  // KeepsIdentity's answers, by the device of the folder asked about.
  std::mutex identity_mutex_;
  std::map<uint64_t, bool> keeps_identity_;
};

class SystemClock : public Clock {
 public:
  float SecondsSinceMidnight() override;
  DateTime Now() override;
  void Sleep(double seconds) override;
};

class PosixEnvironment : public Environment {
 public:
  // drives: used to show host paths in Windows form.
  explicit PosixEnvironment(DriveMap& drives);
  std::string Get(const std::string& name) override;
  std::string ProgramDirectory() override;
  std::string ExecutableName() override;
  std::string HostName() override;
  // The program directory of the executable at host path exe (what ProgramDirectory() gives
  // for the running one).
  std::string ProgramDirectoryOf(const std::string& exe);

 private:
  std::string UserTemp();

  DriveMap& drives_;
  std::string program_directory_;  // found once
};

// Starts programs with posix_spawn. The program (argv[0], a Windows path) is found ignoring
// case; "X.EXE" that is missing falls back to "X". It is checked for existence and execute
// permission before anything is spawned. Each child is collected by a detached thread waiting
// for exactly that child, so no zombie is left and SIGCHLD stays as the program set it.
class PosixProcessStarter : public ProcessStarter {
 public:
  explicit PosixProcessStarter(FileSystem& fs) : fs_(fs) {}
  void Start(const std::string& command_line, int window_style) override;

 private:
  FileSystem& fs_;
};

// Change notifications through inotify, told when the event loop finds its descriptor readable.
// Without a loop (null), or where inotify cannot start, every watch is refused. A file on a
// network or user-space file system (NFS, SMB, FUSE ...) is refused too: changes made elsewhere
// never reach this kernel.
class InotifyNotifier : public ChangeNotifier {
 public:
  InotifyNotifier(FileSystem& fs, HandleWatcher* loop);
  ~InotifyNotifier() override;
  InotifyNotifier(const InotifyNotifier&) = delete;
  InotifyNotifier& operator=(const InotifyNotifier&) = delete;

  std::unique_ptr<FileWatch> Watch(const std::string& path,
                                   std::function<void()> on_change) override;
  // Reads the events that have come and tells the watches they concern.
  void Deliver();

 private:
  struct Entry;
  class Watching;
  Entry* Find(int id);
  void Forget(int id);

  FileSystem& fs_;
  int descriptor_ = -1;
  int last_id_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace qen::platform
