#include "databank/entry_finder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "databank/internal/lines.h"
#include "platform/line_reader.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TOVIK_ENTRY_FINDER_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOVIK_ENTRY_FINDER_AVX2 1
#endif

namespace qen::databank::internal {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One character of the key as the search compares it: letters with bit 5 set on both sides
// (which maps exactly A-Z onto a-z), other bytes as they are.
struct Probe {
  explicit Probe(char c) : fold(IsLetter(c) ? 0x20 : 0), want(static_cast<char>(c | fold)) {}
  bool Matches(char c) const { return static_cast<char>(c | fold) == want; }
  char fold;
  char want;
};

// The search of one buffer: [begin, limit) holds whole lines only, begin is a line start.
class BlockSearch {
 public:
  explicit BlockSearch(std::string_view key)
      : key_(key), first_(key.empty() ? '=' : key.front()), last_(key.empty() ? '=' : key.back()) {}

  // The index of the first character of the matching key part (of its "=" for the blank key),
  // or npos.
  size_t Find(const char* data, size_t begin, size_t limit) const {
    const size_t n = key_.size();
    if (limit - begin <= n) return std::string_view::npos;
    if (n == 0) return FindBlankKey(data, begin, limit);
    size_t p = begin;
#ifdef TOVIK_ENTRY_FINDER_AVX2
    // Thirty-two bytes at a time where the processor can (nearly every x86-64 one since 2013).
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
      const size_t at = FindWide(data, begin, limit, p);
      if (at != std::string_view::npos) return at;
    }
#endif
#ifdef TOVIK_ENTRY_FINDER_SSE2
    const __m128i first_fold = _mm_set1_epi8(first_.fold);
    const __m128i first_want = _mm_set1_epi8(first_.want);
    const __m128i last_fold = _mm_set1_epi8(last_.fold);
    const __m128i last_want = _mm_set1_epi8(last_.want);
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i blank = _mm_set1_epi8(' ');
    for (; p + n + 16 <= limit; p += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + n - 1));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + n));
      const __m128i hits =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_want),
                                      _mm_cmpeq_epi8(_mm_or_si128(b, last_fold), last_want)),
                        _mm_or_si128(_mm_cmpeq_epi8(c, equals), _mm_cmpeq_epi8(c, blank)));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      while (mask != 0) {
        const size_t at = p + static_cast<size_t>(std::countr_zero(mask));
        if (IsKeyPart(data, begin, limit, at)) return at;
        mask &= mask - 1;
      }
    }
#endif
    for (; p + n < limit; ++p) {
      if (first_.Matches(data[p]) && last_.Matches(data[p + n - 1]) &&
          (data[p + n] == '=' || data[p + n] == ' ') && IsKeyPart(data, begin, limit, p)) {
        return p;
      }
    }
    return std::string_view::npos;
  }

 private:
#ifdef TOVIK_ENTRY_FINDER_AVX2
  // The candidates among the 32 key starts from q: the first and last characters match and
  // a blank or "=" follows.
  __attribute__((target("avx2"))) __m256i HitsAt(const char* data, size_t q) const {
    const size_t n = key_.size();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q + n - 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q + n));
    return _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, _mm256_set1_epi8(first_.fold)),
                                           _mm256_set1_epi8(first_.want)),
                         _mm256_cmpeq_epi8(_mm256_or_si256(b, _mm256_set1_epi8(last_.fold)),
                                           _mm256_set1_epi8(last_.want))),
        _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('=')),
                        _mm256_cmpeq_epi8(c, _mm256_set1_epi8(' '))));
  }

  // The first candidate in mask (bit i stands for q + i) that is a key part, or npos.
  size_t Check(const char* data, size_t begin, size_t limit, size_t q, uint64_t mask) const {
    while (mask != 0) {
      const size_t at = q + static_cast<size_t>(std::countr_zero(mask));
      if (IsKeyPart(data, begin, limit, at)) return at;
      mask &= mask - 1;
    }
    return std::string_view::npos;
  }

  // The same search as Find's sixteen-byte loop; leaves p where it stopped. Candidates are
  // rare, so 64 bytes go by with one test.
  __attribute__((target("avx2"))) size_t FindWide(const char* data, size_t begin, size_t limit,
                                                  size_t& p) const {
    const size_t n = key_.size();
    for (; p + n + 64 <= limit; p += 64) {
      const __m256i low = HitsAt(data, p);
      const __m256i high = HitsAt(data, p + 32);
      const __m256i any = _mm256_or_si256(low, high);
      if (_mm256_testz_si256(any, any)) continue;
      const uint64_t mask =
          static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
          (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32);
      const size_t at = Check(data, begin, limit, p, mask);
      if (at != std::string_view::npos) return at;
    }
    for (; p + n + 32 <= limit; p += 32) {
      const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(HitsAt(data, p)));
      const size_t at = Check(data, begin, limit, p, mask);
      if (at != std::string_view::npos) return at;
    }
    return std::string_view::npos;
  }
#endif

  size_t FindBlankKey(const char* data, size_t begin, size_t limit) const {
    for (size_t p = begin; p < limit; ++p) {
      const void* equals = std::memchr(data + p, '=', limit - p);
      if (equals == nullptr) break;
      p = static_cast<size_t>(static_cast<const char*>(equals) - data);
      if (IsKeyPart(data, begin, limit, p)) return p;
    }
    return std::string_view::npos;
  }

  // Whether the key stands at p as a line's key part: only blanks before it back to the line's
  // start, only blanks after it up to an "=".
  bool IsKeyPart(const char* data, size_t begin, size_t limit, size_t p) const {
    size_t q = p;
    while (q > begin && data[q - 1] == ' ') --q;
    if (q > begin && !IsLineBreak(static_cast<unsigned char>(data[q - 1]))) return false;
    for (size_t i = 0; i < key_.size(); ++i) {
      if (FoldCase(data[p + i]) != FoldCase(key_[i])) return false;
    }
    size_t e = p + key_.size();
    while (e < limit && data[e] == ' ') ++e;
    return e < limit && data[e] == '=';
  }

  std::string_view key_;
  Probe first_;
  Probe last_;
};

// The index just behind the last line break in [from, end), or from when there is none.
size_t AfterLastBreak(const char* data, size_t from, size_t end) {
  size_t i = end;
  while (i > from && !IsLineBreak(static_cast<unsigned char>(data[i - 1]))) --i;
  return i;
}

}  // namespace

FoundEntry FindEntry(platform::InputFile& in, std::vector<char>& buffer, std::string_view key,
                     int64_t known_size) {
  FoundEntry result;
  if (buffer.empty()) buffer.resize(kScanBlock);
  const BlockSearch search(key);
  int64_t base = 0;  // file offset of buffer[0]
  size_t begin = 0;  // first byte not yet searched: always a line's start
  size_t end = 0;
  bool eof = false;
  while (!eof) {
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      base += static_cast<int64_t>(begin);
      end -= begin;
      begin = 0;
    }
    if (end == buffer.size()) buffer.resize(buffer.size() * 2);  // one line fills the block
    const size_t old_end = end;  // [begin, old_end) holds no line break
    const size_t got = in.Read(buffer.data() + end, buffer.size() - end);
    if (got == 0) {
      eof = true;
    } else {
      end += got;
      result.last_byte = static_cast<unsigned char>(buffer[end - 1]);
      if (known_size >= 0 && base + static_cast<int64_t>(end) >= known_size) eof = true;
    }
    // Whole lines only: a line cut by the block's end is searched with the next block.
    size_t limit = end;
    if (!eof) {
      limit = AfterLastBreak(buffer.data(), old_end, end);
      if (limit == old_end) limit = begin;
    }
    const size_t at = search.Find(buffer.data(), begin, limit);
    if (at != std::string_view::npos) {
      const char* data = buffer.data();
      size_t start = at;
      while (start > begin && data[start - 1] == ' ') --start;
      const char* equals = static_cast<const char*>(std::memchr(data + at, '=', limit - at));
      const char* stop = platform::FindLineBreak(equals, data + limit);
      result.found = true;
      result.line = std::string_view(data + start, static_cast<size_t>(stop - (data + start)));
      result.offset = base + static_cast<int64_t>(start);
      result.equals = static_cast<size_t>(equals - (data + start));
      return result;
    }
    begin = limit;
  }
  result.bytes_read = base + static_cast<int64_t>(end);
  return result;
}

}  // namespace qen::databank::internal
