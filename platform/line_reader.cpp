// Line reading in large blocks. A line that lies within the buffer is handed out as a view of
// it; only a line that crosses a block boundary moves to the front of the buffer.
#include "platform/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace qen::platform {

// Sixteen bytes at a time where the processor has SSE2 (every x86-64 one), else eight at a time
// (a byte equal to c makes w ^ c... hold a zero byte, which the classic test below flags; its
// lowest flag is exact).
const char* FindLineBreak(const char* p, const char* end) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t lf_bytes = w ^ (kOnes * '\n');
      const uint64_t cr_bytes = w ^ (kOnes * '\r');
      const uint64_t hit =
          ((lf_bytes - kOnes) & ~lf_bytes & kHighs) | ((cr_bytes - kOnes) & ~cr_bytes & kHighs);
      if (hit != 0) return p + (std::countr_zero(hit) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}

bool EveryLineEndsInCrLf(const char* p, const char* end) {
  if (p == end) return true;
  if (end[-1] != '\n') return false;
  // Within a block, the LF positions must be the CR positions moved on by one; a CR at a
  // block's last byte carries into the next block's first.
  unsigned carry = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Without a branch per block: the differences are gathered and looked at once at the end.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  __m128i differ = _mm_setzero_si128();
  __m128i crs_before = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i crs = _mm_cmpeq_epi8(v, cr);
    const __m128i crs_moved = _mm_or_si128(_mm_slli_si128(crs, 1), _mm_srli_si128(crs_before, 15));
    differ = _mm_or_si128(differ, _mm_xor_si128(crs_moved, _mm_cmpeq_epi8(v, lf)));
    crs_before = crs;
    p += 16;
  }
  if (_mm_movemask_epi8(differ) != 0) return false;
  carry = static_cast<unsigned>(_mm_movemask_epi8(crs_before)) >> 15;
#endif
  for (; p < end; ++p) {
    const bool is_lf = *p == '\n';
    if (is_lf != (carry != 0)) return false;
    carry = *p == '\r' ? 1 : 0;
  }
  return carry == 0;
}

LineReader::LineReader(InputFile& file, size_t block_size)
    : file_(file), own_buffer_(std::max<size_t>(block_size, 1)), buffer_(own_buffer_) {}

LineReader::LineReader(InputFile& file, std::vector<char>& kept_buffer)
    : file_(file), buffer_(kept_buffer) {
  if (buffer_.empty()) buffer_.resize(16 * 1024);
}

bool LineReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    buffer_offset_ += static_cast<int64_t>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one line fills the block
  const size_t got = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineReader::Next(std::string_view& line) {
  size_t from = begin_;
  for (;;) {
    const char* data = buffer_.data();
    const size_t stop = static_cast<size_t>(FindLineBreak(data + from, data + end_) - data);
    if (stop < end_) {
      int terminator = 1;
      if (data[stop] == '\r') {
        if (stop + 1 == end_ && !eof_) {
          // A CR at the end of the buffer: the next block tells whether an LF belongs to it.
          const size_t kept = stop - begin_;
          Fill();
          from = begin_ + kept;
          continue;
        }
        if (stop + 1 < end_ && buffer_[stop + 1] == '\n') terminator = 2;
      }
      line = std::string_view(buffer_.data() + begin_, stop - begin_);
      line_offset_ = buffer_offset_ + static_cast<int64_t>(begin_);
      terminator_length_ = terminator;
      begin_ = stop + static_cast<size_t>(terminator);
      return true;
    }
    const size_t scanned = end_ - begin_;
    if (!Fill()) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      line_offset_ = buffer_offset_ + static_cast<int64_t>(begin_);
      terminator_length_ = 0;
      begin_ = end_;
      return true;
    }
    from = begin_ + scanned;
  }
}

}  // namespace qen::platform
