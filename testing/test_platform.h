// Test support: each test gets its own temporary drive prefix (a real file system in the
// system's temporary folder), a clock that moves only when told (or when something sleeps on
// it), and fakes for the environment, process start, warning box and event pump.
// FaultyFileSystem makes chosen file operations fail, or lets a test act in between, so failure
// paths and other programs' moments are tested on purpose rather than hoped for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <qen/platform.h>
#include <qen/platform/services.h>
#include "platform/forwarding_file_system.h"

namespace tovik::testing {

class FakeClock : public qen::platform::Clock {
 public:
  // Starts on 2004-12-31 at 13:05:09.4375.
  FakeClock();
  float SecondsSinceMidnight() override;
  qen::platform::DateTime Now() override;
  // Moves the time on instead of waiting; slept() adds up what was slept this way. on_sleep,
  // when set, runs first: another program doing something while this one waits.
  void Sleep(double seconds) override {
    if (on_sleep) on_sleep(seconds);
    slept_ += seconds;
    Advance(seconds);
  }
  std::function<void(double seconds)> on_sleep;

  void Set(int year, int month, int day, double seconds_since_midnight);
  void SetSeconds(double seconds_since_midnight);  // same day
  void Advance(double seconds);                    // rolls over midnight into the next day
  double seconds() const { return seconds_; }
  double slept() const { return slept_; }

 private:
  int year_, month_, day_;
  double seconds_;
  double slept_ = 0;
};

class FakeEnvironment : public qen::platform::Environment {
 public:
  std::string Get(const std::string& name) override;
  std::string ProgramDirectory() override { return program_directory; }
  std::string ExecutableName() override { return executable_name; }
  std::string HostName() override { return host_name; }

  std::vector<std::pair<std::string, std::string>> vars;  // name, value (names ignore case)
  void SetVar(const std::string& name, const std::string& value);
  std::string program_directory = "C:\\Prog";
  std::string executable_name = "tovik";
  std::string host_name = "testhost";
};

class FakeProcessStarter : public qen::platform::ProcessStarter {
 public:
  void Start(const std::string& command_line, int window_style) override;
  std::vector<std::pair<std::string, int>> started;
  // Runs inside Start (after recording); may throw to simulate a program that cannot start.
  std::function<void(const std::string&, int)> on_start;
};

class FakeWarningBox : public qen::platform::WarningBox {
 public:
  void ShowWarning(const std::string& title, const std::string& text) override {
    shown.emplace_back(title, text);
    if (on_show) on_show();
  }
  std::vector<std::pair<std::string, std::string>> shown;
  std::function<void()> on_show;
};

class FakeEventPump : public qen::platform::EventPump {
 public:
  explicit FakeEventPump(FakeClock& clock) : clock_(clock) {}
  // Calls the hook (a timer tick, say), then moves the clock on by step seconds.
  void ProcessPendingEvents() override {
    ++count;
    if (on_pump) on_pump();
    clock_.Advance(step);
  }
  bool CloseRequested() const override { return close_requested; }
  int count = 0;
  double step = 0.05;
  std::function<void()> on_pump;
  bool close_requested = false;

 private:
  FakeClock& clock_;
};

// Whether the call fails with a qen::SystemError of the operation about the path (a message naming
// what it did instead otherwise): EXPECT_TRUE(FailsWith([&] { ... }, "Rename", kData)). A path
// ending in "*" stands for every path that begins with the rest (a name with a random part).
::testing::AssertionResult FailsWith(const std::function<void()>& call,
                                     const std::string& operation, const std::string& path);

// The file system of the tests: forwards to another one, and lets a test act at chosen moments.
//
// Faults: operations named in FailOn throw qen::SystemError (reason "injected failure") for paths
// that contain the given text (ignoring case; an empty text matches every path), after letting
// after_successes matching calls through. A rule stays until Clear(). Operation names: "Stat"
// (Stamp too, and the stamps of opened files), "Inspect", "OpenRead", "OpenAppend", "CreateNew",
// "OpenUpdate", "Rename" (matches either path; the error names the source), "Remove", "TryLock",
// "CreateDirectories", "Write" and "Read" (writes and reads through opened files), "Flush" (of
// an opened file) and "FlushFolder". calls()
// counts the calls of an operation, failed ones included.
//
// Hook: `before` is called ahead of each operation with its name, its path and, for a rename,
// its target; it may throw to fail the operation, or play another program that changes files
// (through the wrapped file system) at that very moment. Its names: "Stat", "Inspect",
// "OpenRead", "OpenAppend", "CreateNew", "OpenUpdate", "Rename", "Remove", "TryLock", "Write"
// (Write and AppendLines of a file opened for appending), "OtherWriters" of a file opened for
// reading, "ReadAt", "WriteAt", "Append" of a file opened for updating, "Flush" of an opened
// file and "FlushFolder".
class FaultyFileSystem : public qen::platform::ForwardingFileSystem {
 public:
  using Hook = std::function<void(const std::string& op, const std::string& path,
                                  const std::string& target)>;

  explicit FaultyFileSystem(qen::platform::FileSystem& target) : ForwardingFileSystem(target) {}
  void FailOn(std::string operation, std::string path_part, int after_successes = 0);
  void Clear() { rules_.clear(); }
  int calls(const std::string& operation) const;
  Hook before;
  // When set, every question whether others write a file opened for reading gets this answer
  // (a system that cannot tell, say) instead of the system's.
  std::optional<qen::platform::Writers> writers;
  // When set, whether a path lies on a shared folder (or on a shared file system) gets this
  // answer instead of the system's.
  std::optional<bool> shared;
  bool IsShared(const std::string& path) override {
    return shared ? *shared : ForwardingFileSystem::IsShared(path);
  }
  bool OnSharedFileSystem(const std::string& path) override {
    return shared ? *shared : ForwardingFileSystem::OnSharedFileSystem(path);
  }
  // When true, files are numbered by the name they are reached through, as sshfs numbers them:
  // every stamp's inode is made from the path (ignoring case), so a file renamed or linked shows
  // another number, and KeepsIdentity answers false; and every file shows one link, whatever
  // names it has.
  bool numbered_by_name = false;
  bool KeepsIdentity(const std::string& folder) override {
    return !numbered_by_name && ForwardingFileSystem::KeepsIdentity(folder);
  }
  // When true, no entry tells its birth time (as on sshfs).
  bool without_birth_times = false;
  // The next this many stamps asked of opened files find them gone, as a FUSE mount answers
  // once another mount moved the file: no stamp for a file opened for reading, a failure
  // "not found" for one opened for updating (its stamp, or whether it was deleted).
  int opened_stamps_lost = 0;
  bool LoseOpenedStamp() {
    if (opened_stamps_lost <= 0) return false;
    --opened_stamps_lost;
    return true;
  }
  // When true, times are whole seconds and a file's change time is its last write's (sshfs,
  // whose protocol carries no change time).
  bool whole_second_times = false;
  // The stamp as this file system shows it for a file reached through the path.
  void Renumber(qen::platform::FileStamp& stamp, const std::string& path) const;

  std::optional<qen::platform::FileInfo> Stat(const std::string& path) override;
  std::optional<qen::platform::FileStamp> Stamp(const std::string& path) override;
  qen::platform::EntryInfo Inspect(const std::string& path) override;
  std::unique_ptr<qen::platform::InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<qen::platform::OutputFile> OpenAppend(const std::string& path) override;
  std::unique_ptr<qen::platform::OutputFile> CreateNew(const std::string& path) override;
  std::unique_ptr<qen::platform::RandomAccessFile> OpenUpdate(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  std::unique_ptr<qen::platform::FileLock> TryLock(const std::string& path) override;
  void CreateDirectories(const std::string& path) override;
  void FlushFolder(const std::string& folder) override;

  // Calls the hook (when hook_name is given) and then checks the rules; throws when one
  // applies. Public for the wrapped file objects.
  void Before(const char* hook_name, const std::string& operation, const std::string& path,
              const std::string& target = "");

 private:
  void Check(const std::string& operation, const std::string& path, const std::string& other);
  struct Rule {
    std::string operation, path_part;
    int skip;
  };
  std::vector<Rule> rules_;
  std::vector<std::pair<std::string, int>> counts_;
};

// Whether a file that a program taking no lock holds open for appending (plain stdio) can be
// renamed away under it, as on Linux; Windows keeps it in place while it is held (no
// FILE_SHARE_DELETE). Tests of writes into a moved file apply only where it moves. Makes and
// removes a probe file in the folder (a Windows path).
bool HeldFileMoves(qen::platform::FileSystem& fs, const std::string& folder);

// A fresh drive prefix in a temporary host folder, removed afterwards.
class TempPrefix {
 public:
  TempPrefix();
  ~TempPrefix();
  const std::string& host_dir() const { return dir_; }
  // Host path of a Windows path inside this prefix.
  std::string Host(const std::string& windows_path);
  // The Windows form of a host path (a program of the build, say) as this prefix shows it.
  std::string WindowsPath(const std::string& host_path);
  // Whole content of a file by Windows path ("" when missing); and writing one (folders made).
  std::string Read(const std::string& windows_path);
  bool Exists(const std::string& windows_path);
  void Write(const std::string& windows_path, const std::string& bytes);
  // The value of a databank's key, trimmed, as the family reads it ("" when missing).
  std::string Value(const std::string& windows_path, const std::string& key);
  // The bodies of an interface file's entries, in order, a CR LF after each body line.
  std::vector<std::string> EntryBodies(const std::string& windows_path);

 private:
  std::string dir_;
  std::unique_ptr<qen::platform::Services> services_;
};

// Everything a module needs, fresh per test. The program directory C:\Prog exists.
struct TestPlatform {
  TestPlatform();
  TempPrefix prefix;
  std::unique_ptr<qen::platform::Services> services;  // the real ones, over prefix
  qen::platform::FileSystem& real_fs;
  FaultyFileSystem fs;
  FakeClock clock;
  FakeEnvironment env;
  FakeProcessStarter processes;
  FakeWarningBox warnings;
  FakeEventPump events;
  qen::platform::Platform platform;
};

// A folder of drive C: served as the network share \\server\fam as well, the way the computer
// that serves a share maps it to a folder of its own disk (dosdevices/unc). False where the
// share is no folder of this computer's disk (Windows reaches it through the network): tests of
// it are skipped there.
inline constexpr const char* kServedShare = "\\\\server\\fam";
bool ServeAsShare(TestPlatform& tp, const std::string& folder);

// Whether a name in a folder is a late file of `file_name` whose count is its whole length
// (one that a shared folder keeps for its quiet time after every line of it was taken in).
bool IsLateFileTakenWhole(TestPlatform& tp, const std::string& folder, const std::string& file_name,
                          const std::string& name);

}  // namespace tovik::testing
