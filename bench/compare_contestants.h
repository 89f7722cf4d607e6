// The libraries that the comparison sets side by side, behind one small interface: each does the
// same work on its own copy of the same generated databank.
#pragma once

#include <memory>
#include <string>

#include "bench/bench_support.h"

namespace tovik::bench {

class Contestant {
 public:
  virtual ~Contestant() = default;
  virtual const char* name() const = 0;
  virtual bool can_write() const { return true; }
  // Whether reads give real values (the floor only moves bytes).
  virtual bool gives_values() const { return true; }

  // Untimed: the databank changes as another program's write would change it, so that the
  // next read must reflect the file's latest content.
  virtual void Changed() = 0;
  // Untimed: the databank goes back to its generated content; key had its generated value.
  virtual void Restore(const std::string& key, const std::string& value) = 0;
  // Untimed: undoes Append of a new key to the generated databank.
  virtual void UndoAppend(const std::string& key, const std::string& value) { Restore(key, value); }

  // A read that reflects the latest content (a fresh read where there is no validated cache).
  virtual std::string FreshRead(const std::string& key) = 0;
  // The same read repeated on an unchanged file: a cache or an in-memory copy validated by one
  // stat() of the file.
  virtual std::string RepeatedRead(const std::string& key) = 0;
  // Writes, each reaching the file (or database) before it returns.
  virtual void UpdateSameLength(const std::string& key, const std::string& value) = 0;
  virtual void UpdateLonger(const std::string& key, const std::string& value) {
    UpdateSameLength(key, value);
  }
  virtual void Remove(const std::string& key) = 0;
  virtual void Append(const std::string& key, const std::string& value) {
    UpdateSameLength(key, value);
  }
};

// A contestant that keeps its databank in a text file of its own.
class FileContestant : public Contestant {
 public:
  FileContestant(std::string host, std::string content)
      : host_(std::move(host)), content_(std::move(content)) {
    WriteFile(host_, content_);
  }
  void Changed() override { Touch(host_); }
  void Restore(const std::string&, const std::string&) override { WriteFile(host_, content_); }
  // For contestants whose append only adds a line at the end of the file.
  void CutAppended() { TruncateFile(host_, content_.size()); }

 protected:
  std::string host_;
  std::string content_;
};

// The INI libraries read a copy of the databank with a "[g]" group line in front; keys live
// in group "g".
inline constexpr const char* kGroup = "g";
std::unique_ptr<Contestant> MakeGKeyFile(const std::string& host, const std::string& content);
std::unique_ptr<Contestant> MakeQSettings(const std::string& host, const std::string& content);
std::unique_ptr<Contestant> MakeInih(const std::string& host, const std::string& content);
std::unique_ptr<Contestant> MakeIniparser(const std::string& host, const std::string& content);

// How long a SQLite commit waits for the disk (PRAGMA synchronous). The side-by-side rows use
// kOff, as no other contestant waits there; the durability rows use the other two.
enum class SqliteSync { kOff, kNormal, kFull };

// SQLite: a kv table with a case-insensitive primary key, on an open connection with prepared
// statements; the rollback journal (SQLite's default) or WAL.
std::unique_ptr<Contestant> MakeSqlite(const std::string& host, bool wal,
                                       const GeneratedDatabank& bank,
                                       SqliteSync sync = SqliteSync::kOff);
// A SQLite table used as a queue, beside the queue work of this project.
void RegisterSqliteQueueBenchmarks(const Prefix& prefix);

}  // namespace tovik::bench
