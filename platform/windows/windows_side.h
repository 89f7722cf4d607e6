// The Windows implementations of the platform services (used only inside platform/windows/).
// Declared with plain types: <windows.h> is included by the source files alone, since its
// macros (SendMessage, MessageBox, DeleteFile, min, max ...) would reach every includer.
//
// Paths cross into the wide-character API as Latin-1: each byte of a text is the character of
// the same number, and a character beyond 255 that the system gives back (a listed name, an
// environment value) becomes "?". It is the rule of the family's texts everywhere in this
// system (the window's caption, the command-line tools' JSON).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qen/platform/change_notifier.h>
#include <qen/platform/clock.h>
#include <qen/platform/environment.h>
#include <qen/platform/file_system.h>
#include <qen/platform/processes.h>
#include "platform/file_serials.h"

namespace qen::platform {

// Latin-1 text to the system's wide characters and back.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// The system's text for an error code ("The system cannot find the file specified.").
std::string ErrorText(uint32_t error);

// Windows paths as they are: "C:\FileLoc" is the file on drive C:. Names match ignoring case
// (the file system does that), renames never replace (MoveFileExW without the replace flag),
// a file open for appending cannot be renamed or deleted by anyone while it is open (it is
// opened without FILE_SHARE_DELETE), readers and updaters share everything.
//
// drives: a folder that stands in for the system's drives, laid out as a Wine prefix: drive X:
// is its subfolder drive_x (drive_c made at once), except Z:, which stays the system's own.
// Empty: the system's own drives.
class WindowsFileSystem : public FileSystem {
 public:
  explicit WindowsFileSystem(std::string drives = "");

  std::optional<FileInfo> Stat(const std::string& path) override;
  std::optional<FileStamp> Stamp(const std::string& path) override;
  EntryInfo Inspect(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path) override;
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
  std::string HostPath(const std::string& path) override;
  std::string WindowsPath(const std::string& host_path) override;

  // The path the system is given: "\" separators, "." and ".." resolved within the path (never
  // above the drive's root), a path without a drive taken from the root of C:.
  std::string SystemPath(const std::string& path) const;

 private:
  std::string drives_;  // without a trailing "\"
  FileSerials serials_;
};

class SystemClock : public Clock {
 public:
  float SecondsSinceMidnight() override;
  DateTime Now() override;
  void Sleep(double seconds) override;
};

class WindowsEnvironment : public Environment {
 public:
  // fs: shows the program directory as the family's programs see it (inside the stand-in
  // drives, when the file system has them).
  explicit WindowsEnvironment(FileSystem& fs) : fs_(fs) {}
  std::string Get(const std::string& name) override;
  std::string ProgramDirectory() override;
  std::string ExecutableName() override;
  std::string HostName() override;

 private:
  FileSystem& fs_;
};

// Starts programs with CreateProcessW, the window style in STARTUPINFO.wShowWindow. The program
// is checked for existence before anything starts.
class WindowsProcessStarter : public ProcessStarter {
 public:
  explicit WindowsProcessStarter(FileSystem& fs) : fs_(fs) {}
  void Start(const std::string& command_line, int window_style) override;

 private:
  FileSystem& fs_;
};

// One argument quoted so that the Windows rules split it back unchanged.
std::string QuoteArgument(const std::string& argument);

// Change notifications through ReadDirectoryChangesW, told when the event loop finds the
// notifier's event signalled. Without a loop (null) every watch is refused, and so is a file on
// a network drive: changes made on the server are not told reliably.
class DirectoryChangeNotifier : public ChangeNotifier {
 public:
  DirectoryChangeNotifier(FileSystem& fs, HandleWatcher* loop);
  ~DirectoryChangeNotifier() override;
  DirectoryChangeNotifier(const DirectoryChangeNotifier&) = delete;
  DirectoryChangeNotifier& operator=(const DirectoryChangeNotifier&) = delete;

  std::unique_ptr<FileWatch> Watch(const std::string& path,
                                   std::function<void()> on_change) override;
  // Takes the reads that have ended, reads on, and tells the watches they concern.
  void Deliver();

 private:
  struct Entry;
  class Watching;
  Entry* Find(int id);
  void Forget(int id);

  FileSystem& fs_;
  void* event_ = nullptr;  // HANDLE
  int last_id_ = 0;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace qen::platform
