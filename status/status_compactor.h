// Shrinks a databank (the STATUS databank, for the maintenance program) without changing what
// Query answers for any key. It keeps the first entry of every key when that entry's value is
// not blank, and drops everything no reader can see: later entries of a key (the first one
// counts), entries whose value is blank (Query treats them as absent), and lines without "=".
// Keys match trimmed and ignoring letter case, as Query matches them; kept lines stay byte for
// byte as they were, each ending with CR LF.
//
// The rewrite is the databank engine's own guarded whole-file rewrite (RewriteDatabank): it
// waits for, and is waited for by, every other rewrite of the databank in the family, and
// replaces the content completely or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qen/databank.h>
#include <qen/platform/file_system.h>

namespace qen::status {

struct CompactionResult {
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  int64_t lines_dropped = 0;
  bool rewritten = false;  // false when there was nothing to drop (or no databank)
};

class StatusCompactor {
 public:
  StatusCompactor(databank::Databank& data, platform::FileSystem& fs) : data_(data), fs_(fs) {}

  // Compacts the databank of that name (resolved as the engine resolves it). A databank that
  // does not exist, or holds nothing to drop, is left untouched. Throws SystemError when a file
  // step fails.
  CompactionResult Compact(const std::string& databank_name);

  // The lines to keep from a databank's lines, in their order.
  static std::vector<std::string> KeptLines(const std::vector<std::string>& lines);

 private:
  std::vector<std::string> ReadLines(const std::string& path);

  databank::Databank& data_;
  platform::FileSystem& fs_;
};

}  // namespace qen::status
