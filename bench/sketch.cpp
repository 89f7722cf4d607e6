#include "bench/sketch.h"

#include <fcntl.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tovik::bench {

namespace {

constexpr size_t kBlock = 16 * 1024;

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

// Whether the line that starts at line holds an entry of key (letter case ignored, blanks
// around the key part); the position of its "=" in region then. end is the region's end.
inline bool EntryOf(const char* line, const char* end, std::string_view key, size_t& eq_at,
                    const char* region) {
  const char* p = line;
  while (p < end && *p == ' ') ++p;
  if (static_cast<size_t>(end - p) <= key.size()) return false;
  if (!SameIgnoringCase(std::string_view(p, key.size()), key)) return false;
  p += key.size();
  while (p < end && *p == ' ') ++p;
  if (p == end || *p != '=') return false;
  eq_at = static_cast<size_t>(p - region);
  return true;
}

// The first entry of key among the complete lines of region (which begins at a line start):
// the offset of its "=" in region, or npos. The line breaks are found 16 bytes at a time; a
// line is looked at only when its first bytes can be the key's (8 bytes compared at once,
// letter case ignored by leaving out bit 5 of letters).
size_t Sketch::FirstEntry(std::string_view region, std::string_view key) const {
  const char* data = region.data();
  const char* end = data + region.size();
  uint64_t want = 0, mask = 0;
  const size_t n = std::min<size_t>(8, key.size());
  std::memcpy(&want, key.data(), n);
  for (size_t i = 0; i < n; ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    mask |= static_cast<uint64_t>(letter ? 0xDF : 0xFF) << (8 * i);
  }
  want &= mask;
  size_t eq = 0;
  auto consider = [&](const char* line) {
    if (line >= end) return false;
    if (*line != ' ' && line + 8 <= end) {
      uint64_t have;
      std::memcpy(&have, line, 8);
      if ((have & mask) != want) return false;  // cannot be the key, whatever the letter case
    }
    return EntryOf(line, end, key, eq, data);
  };
  if (consider(data)) return eq;
  const char* p = data;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; p + 16 <= end; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr))));
    while (bits != 0) {
      const int i = __builtin_ctz(bits);
      bits &= bits - 1;
      // A line starts after a break, except after the CR of a CR LF.
      if (p[i] == '\r' && p + i + 1 < end && p[i + 1] == '\n') continue;
      if (consider(p + i + 1)) return eq;
    }
  }
#endif
  for (; p < end; ++p) {
    if (*p != '\r' && *p != '\n') continue;
    if (*p == '\r' && p + 1 < end && p[1] == '\n') continue;
    if (consider(p + 1)) return eq;
  }
  return std::string_view::npos;
}

Sketch::Found Sketch::Find(int fd, std::string_view key) {
  Found result;
  key = Trim(key);
  if (key.find_first_of("=\r\n") != std::string_view::npos) return result;  // never a key part
  if (buffer_.size() < kBlock) buffer_.resize(kBlock);
  size_t have = 0;  // bytes in the buffer
  off_t base = 0;   // file offset of buffer_[0]
  bool eof = false;
  for (;;) {
    // Read a block behind what is left of a line cut by the previous block.
    if (buffer_.size() < have + kBlock) buffer_.resize(have + kBlock);
    const ssize_t got = read(fd, buffer_.data() + have, kBlock);
    if (got <= 0) eof = true;
    if (got > 0) have += static_cast<size_t>(got);
    // The complete lines: up to the last line break (all of it at the end of the file). A CR
    // at the very end may still get its LF from the next block: keep it for then.
    size_t complete = have;
    if (!eof) {
      while (complete > 0 && buffer_[complete - 1] != '\n' && buffer_[complete - 1] != '\r') {
        --complete;
      }
      if (complete > 0 && buffer_[complete - 1] == '\r') --complete;
    }
    const std::string_view region(buffer_.data(), complete);
    const size_t eq = FirstEntry(region, key);
    if (eq != std::string_view::npos) {
      size_t end = eq + 1;
      while (end < region.size() && region[end] != '\r' && region[end] != '\n') ++end;
      result.found = true;
      result.value_offset = base + static_cast<off_t>(eq + 1);
      result.room = end - eq - 1;
      result.value = Trim(region.substr(eq + 1, end - eq - 1));
      return result;
    }
    if (eof) return result;
    std::memmove(buffer_.data(), buffer_.data() + complete, have - complete);
    base += static_cast<off_t>(complete);
    have -= complete;
  }
}

std::string Sketch::Query(const std::string& host, std::string_view key) {
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Found f = Find(fd, key);
  close(fd);
  return f.value;
}

std::string Sketch::CachedQuery(const std::string& host, std::string_view key) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return {};
  if (slot_.size == st.st_size && slot_.inode == st.st_ino &&
      slot_.mtime.tv_sec == st.st_mtim.tv_sec && slot_.mtime.tv_nsec == st.st_mtim.tv_nsec &&
      slot_.host == host && slot_.key == key) {
    return slot_.value;
  }
  slot_.value = Query(host, key);
  slot_.host = host;
  slot_.key = key;
  slot_.mtime = st.st_mtim;
  slot_.size = st.st_size;
  slot_.inode = st.st_ino;
  return slot_.value;
}

bool Sketch::Inscribe(const std::string& host, std::string_view key, std::string_view value) {
  const int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const Found f = Find(fd, key);
  bool done = false;
  if (f.found && value.size() <= f.room) {
    std::string padded(value);
    padded.resize(f.room, ' ');
    done = pwrite(fd, padded.data(), padded.size(), f.value_offset) ==
           static_cast<ssize_t>(padded.size());
    struct stat st;
    fstat(fd, &st);  // the stamp after the write, for a write cache
  }
  close(fd);
  return done;
}

}  // namespace tovik::bench
