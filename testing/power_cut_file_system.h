// A file system that knows what a power cut could leave: it forwards every call, and records
// what was written, flushed, made, renamed and removed. Afterwards it gives every state the files
// could be found in after a power cut at any moment of what was done, by the rules a POSIX file
// system keeps:
// - data that a file's Flush did not reach may be lost, whole or from any block on;
// - the names made, renamed and removed since the last FlushFolder of their folder may be undone,
//   the later ones before the earlier (the file system keeps them in order).
// A test runs a piece of work through it, then lays each state into a fresh prefix and checks
// what the next program finds there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/forwarding_file_system.h"
#include "testing/test_platform.h"

namespace tovik::testing {

// Copies the files of one host folder into another (a prefix's files before a piece of work,
// to lay the states of a power cut over).
void CopyFolder(const std::string& from_host_dir, const std::string& to_host_dir);

class PowerCutFileSystem : public qen::platform::ForwardingFileSystem {
 public:
  // The files as a power cut left them: every name that the work touched, with its content
  // (upper-case name as the key, the name as given beside it). Names the work never touched
  // are as they were before it.
  struct State {
    std::map<std::string, std::pair<std::string, std::string>> files;
    std::string moment;     // where the power was cut, for a failure's message
    bool finished = false;  // cut after the work's last step: everything it did had returned
    bool operator<(const State& other) const {
      return std::tie(finished, files) < std::tie(other.finished, other.files);
    }
  };

  explicit PowerCutFileSystem(qen::platform::FileSystem& target) : ForwardingFileSystem(target) {}

  // False: flushes reach the disk but are not counted, as in a program that makes none.
  bool honour_flushes = true;
  // The unit in which unflushed data is lost: small, so that short files can be cut too.
  size_t block = 16;

  // Every distinct state a power cut at any moment could leave (the end included).
  std::vector<State> PowerCuts() const;
  // The state with nothing lost: what the files hold now, by the record.
  State Now() const;
  // Every name the work touched (as given).
  std::vector<std::string> Touched() const;
  // Lays a state into a prefix that holds the files from before the work: every name the work
  // touched is made as the state has it, or removed.
  void LayOut(const State& state, TempPrefix& prefix) const;
  // How many events were recorded: writes, flushes, and changes of names.
  size_t events() const { return events_.size(); }

  std::unique_ptr<qen::platform::OutputFile> OpenAppend(const std::string& path) override;
  std::unique_ptr<qen::platform::OutputFile> CreateNew(const std::string& path) override;
  std::unique_ptr<qen::platform::RandomAccessFile> OpenUpdate(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  void Link(const std::string& from, const std::string& to) override;
  void FlushFolder(const std::string& folder) override;

  // For the wrapped files.
  void Wrote(int id, std::string content);
  void Flushed(int id);
  std::string& ContentOf(int id) { return contents_[id]; }

 private:
  enum class Kind { kData, kFlush, kName, kFlushFolder };
  struct Event {
    Kind kind = Kind::kData;
    int id = 0;            // kData, kFlush
    std::string content;   // kData: the file's whole content afterwards
    std::string from, to;  // kName: to empty for a removal, from empty for a creation
    int made = 0;          // kName: the file a creation made
    bool link = false;     // kName: from keeps its name
    std::string folder;    // kFlushFolder (upper case)
  };

  // The file at a name, known or found now (0: none).
  int IdOf(const std::string& path);
  void Made(const std::string& path, int id);
  State Cut(size_t moment, size_t names_kept, int variant) const;

  std::map<std::string, std::pair<std::string, int>> initial_;  // before the work: name -> id
  std::map<std::string, std::pair<std::string, int>> live_;     // now
  std::map<int, std::string> initial_contents_;
  std::map<int, std::string> contents_;  // now, by the record
  std::vector<Event> events_;
  std::map<std::string, std::string> touched_;
  int next_id_ = 1;
};

// A piece of work recorded over a prefix, and what a power cut could leave of it. Set up the
// files in `before`, Record, run the work over the file system it gives, then look at each state
// in a fresh platform (ForEachState).
struct PowerCutScene {
  TestPlatform before;
  TempPrefix snapshot;
  std::unique_ptr<PowerCutFileSystem> recorded;

  // Keeps a copy of the prefix as it stands; flushes: as PowerCutFileSystem::honour_flushes.
  PowerCutFileSystem& Record(bool flushes);
  // Lays each state a power cut could leave into a fresh platform, and calls look with it.
  void ForEachState(
      const std::function<void(const PowerCutFileSystem::State&, TestPlatform&)>& look) const;
  // A file as the record says the work left it, nothing lost (for checking the record against
  // the files themselves).
  std::string ReadNow(const std::string& path) const;
};

}  // namespace tovik::testing
