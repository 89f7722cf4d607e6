// Splitting databank lines into key and value parts without copying, and the checks that keep
// written text inside one line.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/line_reader.h"

namespace qen::databank::internal {

// Block size for reading databanks: a 30 KB databank's middle lies within the first block.
inline constexpr size_t kScanBlock = 32 * 1024;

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

// The key part of a line matches a key (already trimmed) when, trimmed, it equals it ignoring
// letter case.
inline bool KeyMatches(std::string_view key_part, std::string_view trimmed_key) {
  return text::EqualsIgnoreCase(text::TrimView(key_part), trimmed_key);
}

// Whether a rewrite of a key's entries keeps the line (without its line break): every rewrite
// drops blank lines and lines with "=" at either end (no key, or no value), and this one the
// lines whose key part, trimmed, equals the key ignoring case. A key holding "=" matches no line:
// its line's key part would end at that "=". A rewrite asks it of every line of the databank, so
// it looks at the line's ends and the key's length of its start, never splitting or trimming.
inline bool KeptBesidesEntriesOf(std::string_view line, std::string_view trimmed_key,
                                 bool key_can_match) {
  size_t b = 0;
  size_t e = line.size();
  while (b < e && line[b] == ' ') ++b;
  while (e > b && line[e - 1] == ' ') --e;
  if (b == e || line[b] == '=' || line[e - 1] == '=') return false;
  const size_t k = trimmed_key.size();
  if (!key_can_match || e - b <= k) return true;
  // Keys of one databank often share their start: the last letter and the one after the key
  // turn most other lines away before the whole key is compared.
  const char after_key = line[b + k];
  if (FoldCase(line[b + k - 1]) != FoldCase(trimmed_key[k - 1]) ||
      (after_key != ' ' && after_key != '=')) {
    return true;
  }
  for (size_t i = 0; i + 1 < k; ++i) {
    if (FoldCase(line[b + i]) != FoldCase(trimmed_key[i])) return true;
  }
  size_t at = b + k;
  while (at < e && line[at] == ' ') ++at;
  return at == e || line[at] != '=';
}

inline bool IsLineBreak(int byte) { return byte == '\r' || byte == '\n'; }

// (string_view::find_first_of would call memchr on its set once per character.)
inline bool HasLineBreak(std::string_view s) {
  return platform::FindLineBreak(s.data(), s.data() + s.size()) != s.data() + s.size();
}

// The text up to its first CR or LF: what of a value may go into one line.
inline std::string_view FirstLine(std::string_view s) {
  return s.substr(
      0, static_cast<size_t>(platform::FindLineBreak(s.data(), s.data() + s.size()) - s.data()));
}

// A key that Set may write: not blank, and holding neither a line break nor "=" (which would
// split or shift the entry's line).
inline bool IsWritableKey(std::string_view key) {
  return !text::TrimView(key).empty() && !HasLineBreak(key) &&
         key.find('=') == std::string_view::npos;
}

inline bool EndsWithBackslash(std::string_view s) { return !s.empty() && s.back() == '\\'; }

}  // namespace qen::databank::internal
