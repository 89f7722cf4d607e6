// A sketch, for measurement only, of how fast the databank format can be read and inscribed:
// the same file, the same rules (the first "=" splits, keys trimmed and matched ignoring letter
// case, lines ending in CR LF, CR or LF), but with one host path known in advance, one reused
// buffer, blocks read only as far as the key, line breaks found 16 bytes at a time, a
// stat-validated one-slot cache, and one descriptor for the read and the write of an inscription.
// It shows what the engine could reach without changing the file format; it is not the engine (no
// logs, no swap files, no other programs' races handled).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tovik::bench {

class Sketch {
 public:
  // The value of the key, read from the file (empty when absent).
  std::string Query(const std::string& host, std::string_view key);
  // The same, answered from a one-slot cache while the file's stamp is unchanged.
  std::string CachedQuery(const std::string& host, std::string_view key);
  // Overwrites the key's value in place with a value that fits its room (padded with blanks);
  // false when the key is absent or the value does not fit.
  bool Inscribe(const std::string& host, std::string_view key, std::string_view value);

 private:
  struct Found {
    bool found = false;
    off_t value_offset = 0;  // first byte after "="
    size_t room = 0;         // bytes after "=" to the end of the line
    std::string value;       // trimmed
  };
  // Scans the open file for the key's first entry.
  Found Find(int fd, std::string_view key);
  size_t FirstEntry(std::string_view region, std::string_view key) const;

  std::string buffer_;
  struct Slot {
    std::string host, key, value;
    struct timespec mtime {};
    off_t size = -1;
    ino_t inode = 0;
  } slot_;
};

}  // namespace tovik::bench
