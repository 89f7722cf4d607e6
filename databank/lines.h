// Splitting databank lines into key and value parts without copying, and the checks that keep
// written text inside one line.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace tovik::databank::internal {

// Block size for reading databanks: a 30 KB databank's middle lies within the first block.
inline constexpr size_t kScanBlock = 16 * 1024;

// An entry is a line with "="; its key part is the text before the first "=", its value part
// everything after it. Both parts are untrimmed views into the line.
struct EntryParts {
  std::string_view key;
  std::string_view value;
  size_t equals = 0;  // index of the first "=" in the line
};

inline bool SplitEntry(std::string_view line, EntryParts& parts) {
  const void* found = line.empty() ? nullptr : std::memchr(line.data(), '=', line.size());
  if (found == nullptr) return false;
  parts.equals = static_cast<size_t>(static_cast<const char*>(found) - line.data());
  parts.key = line.substr(0, parts.equals);
  parts.value = line.substr(parts.equals + 1);
  return true;
}

inline char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Tells whether a line is an entry of a key (trimmed, holding no "="), that is whether its key
// part, trimmed, equals the key ignoring letter case. Most lines are passed over after one
// comparison of their first eight bytes, letter case ignored by leaving out bit 5 of letters.
class KeyMatcher {
 public:
  explicit KeyMatcher(std::string_view key) : key_(key) {
    const size_t prefix = std::min<size_t>(8, key.size());
    for (size_t i = 0; i < prefix; ++i) {
      const char c = key[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const uint64_t byte_mask = letter ? 0xDF : 0xFF;
      mask_ |= byte_mask << (8 * i);
      want_ |= (static_cast<uint64_t>(static_cast<unsigned char>(c)) & byte_mask) << (8 * i);
    }
  }

  // equals receives the index of the line's "=".
  bool Matches(std::string_view line, size_t& equals) const {
    const size_t n = line.size();
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 8 && line[0] != ' ') {
        uint64_t have;
        std::memcpy(&have, line.data(), 8);
        if ((have & mask_) != want_) return false;
      }
    }
    size_t p = 0;
    while (p < n && line[p] == ' ') ++p;
    if (n - p <= key_.size()) return false;
    for (size_t i = 0; i < key_.size(); ++i) {
      if (FoldCase(line[p + i]) != FoldCase(key_[i])) return false;
    }
    p += key_.size();
    while (p < n && line[p] == ' ') ++p;
    if (p == n || line[p] != '=') return false;
    equals = p;
    return true;
  }

 private:
  std::string_view key_;
  uint64_t mask_ = 0;
  uint64_t want_ = 0;
};

// The key part of a line matches a key (already trimmed) when, trimmed, it equals it ignoring
// letter case.
inline bool KeyMatches(std::string_view key_part, std::string_view trimmed_key) {
  return text::EqualsIgnoreCase(text::TrimView(key_part), trimmed_key);
}

inline bool IsLineBreak(int byte) { return byte == '\r' || byte == '\n'; }

inline bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The text up to its first CR or LF: what of a value may go into one line.
inline std::string_view FirstLine(std::string_view s) {
  return s.substr(0, std::min(s.size(), s.find_first_of("\r\n")));
}

// A key that Set may write: not blank, and holding neither a line break nor "=" (which would
// split or shift the entry's line).
inline bool IsWritableKey(std::string_view key) {
  return !text::TrimView(key).empty() && !HasLineBreak(key) &&
         key.find('=') == std::string_view::npos;
}

inline bool EndsWithBackslash(std::string_view s) { return !s.empty() && s.back() == '\\'; }

}  // namespace tovik::databank::internal
