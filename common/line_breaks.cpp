// Finding line breaks in a buffer, a word at a time.
#include "common/line_breaks.h"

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

}  // namespace qen::platform
