// Finding the first entry of a key in a databank file without walking it line by line: the
// block is searched for places where the key's first and last characters stand, followed by a
// blank or "=", sixteen bytes at a time; only those places are checked as a key part.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <qen/platform/file_system.h>

namespace qen::databank::internal {

struct FoundEntry {
  bool found = false;
  // The line (without its line break) as a view into the search buffer: valid until the buffer
  // is used again. Its first byte lies at offset in the file, its first "=" at index equals.
  std::string_view line;
  int64_t offset = 0;
  size_t equals = 0;
  // When not found: how many bytes the search read (the file's length then) and the last of
  // them (-1 for an empty file), so an append knows whether the file ends in a line break.
  int64_t bytes_read = 0;
  int last_byte = -1;
};

// Searches an open file from its current position (its start) for the first line whose key
// part, trimmed, equals the key ignoring letter case. The key is trimmed and holds neither "="
// nor a line break; a blank key finds a line whose key part is blank. Lines end at CR LF, CR or LF.
// The buffer is kept by the caller between searches; it grows for a line longer than itself. With
// the file's size known (from the stamp taken as it was opened), the search ends there without a
// read that finds nothing.
FoundEntry FindEntry(platform::InputFile& in, std::vector<char>& buffer, std::string_view key,
                     int64_t known_size = -1);

}  // namespace qen::databank::internal
