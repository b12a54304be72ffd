/*
 * Measures common prefixes and runs, and finds byte pairs, by comparing blocks of 8 to 32 bytes at
 * once. Each step turns its block into a word or bit mask, where counting zero bits gives the
 * place of the first byte that decides the result. A block is loaded only while it fits in the
 * limit, and what remains is finished in smaller steps down to single bytes, so the measuring
 * functions read nothing beyond their limit. The pair search also reads the byte after its last
 * start position.
 */
#include "match/byte_scan.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/processor.h"

namespace {

constexpr bool little = std::endian::native == std::endian::little;

// Index of the first nonzero byte of a nonzero word in memory order.
int32_t first_set_byte(uint64_t x) {
  // The first byte in memory is the lowest one here: 0x50000 has 16 trailing zero bits, so the
  // answer is byte 2. A zero word would give 8, hence the callers' test.
  if constexpr (little) return int32_t(std::countr_zero(x) >> 3);
  return int32_t(std::countl_zero(x) >> 3);
}

}  // namespace

int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  // Most candidates end within their first words; a long one goes on 32
  // bytes a step.
  for (; n + 8 <= limit && n < 16; n += 8) {
    uint64_t d = load64(a + n) ^ load64(b + n);
    if (d) return n + first_set_byte(d);
  }
#if defined(__SSE2__)
  for (; n + 32 <= limit; n += 32) {
    const __m128i x0 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n)));
    const __m128i x1 =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n + 16)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n + 16)));
    const uint32_t same = uint32_t(_mm_movemask_epi8(x0)) | uint32_t(_mm_movemask_epi8(x1)) << 16;
    // The lowest clear bit of `same` is the first difference: 0xFFFFFFF7 inverts to 8, so three
    // more bytes agree.
    if (same != 0xFFFFFFFFu) return n + std::countr_zero(~same);
  }
#endif
  // Takes what is left below 32 bytes, or everything after the first words where SSE2 is not
  // compiled in.
  for (; n + 8 <= limit; n += 8) {
    uint64_t d = load64(a + n) ^ load64(b + n);
    if (d) return n + first_set_byte(d);
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

int32_t run_length(const uint8_t* data, uint8_t v, int32_t limit) {
  // The multiplication puts v into all eight bytes, so the XOR below leaves zero exactly where a
  // byte equals v.
  const uint64_t pattern = 0x0101010101010101ull * v;
  int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t d = load64(data + n) ^ pattern;
    if (d) return n + first_set_byte(d);
  }
  while (n < limit && data[n] == v) ++n;
  return n;
}

int32_t run_length_back(const uint8_t* end, uint8_t v, int32_t limit) {
  const uint64_t pattern = 0x0101010101010101ull * v;
  int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    // The word ends n bytes before `end`, so its last byte in memory is the nearest one. That is
    // the highest byte on a little-endian machine, which is why the zeros are counted from the
    // other side than in run_length.
    uint64_t d = load64(end - n - 8) ^ pattern;
    if (d) {
      if constexpr (little) return n + int32_t(std::countl_zero(d) >> 3);
      return n + int32_t(std::countr_zero(d) >> 3);
    }
  }
  while (n < limit && end[-n - 1] == v) ++n;
  return n;
}

int32_t run_at_least(const uint8_t* data, uint8_t v, int32_t limit) {
  int32_t n = 0;
#if defined(__x86_64__)
  const __m128i floor = _mm_set1_epi8(char(v));
  for (; n + 16 <= limit; n += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n));
    // SSE2 has no unsigned "at least" for bytes; the larger of x and v equals x exactly when x is
    // at least v.
    const uint32_t high = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, floor), x)));
    // The inverted mask also has its upper 16 bits set, but a clear bit among the lower 16 is
    // certain here and is found first.
    if (high != 0xFFFF) return n + std::countr_zero(~high);
  }
#endif
  while (n < limit && data[n] >= v) ++n;
  return n;
}

int32_t run_at_least_back(const uint8_t* end, uint8_t v, int32_t limit) {
  int32_t n = 0;
#if defined(__x86_64__)
  const __m128i floor = _mm_set1_epi8(char(v));
  for (; n + 16 <= limit; n += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - n - 16));
    const uint32_t high = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, floor), x)));
    // Bit 15 stands for the byte nearest `end`, and the shift brings it to the top. With 0xBFFF
    // the top bit is clear and the next one set, so one more byte counts.
    if (high != 0xFFFF) return n + std::countl_zero(~high << 16);
  }
#endif
  while (n < limit && end[-n - 1] >= v) ++n;
  return n;
}

namespace {

// The second byte of the last start is data[to], which must therefore be readable; an empty range
// gives -1 without a read.
int32_t find_pair_plain(const uint8_t* data, int32_t r, int32_t to, uint8_t c0, uint8_t c1) {
  for (; r < to; ++r)
    if (data[r] == c0 && data[r + 1] == c1) return r;
  return -1;
}

#if defined(__x86_64__)
// 32 start positions per step; a step reads data[r] to data[r + 32].
__attribute__((target("avx2"))) int32_t find_pair_avx2(const uint8_t* data, int32_t r, int32_t to,
                                                       uint8_t c0, uint8_t c1) {
  const __m256i v0 = _mm256_set1_epi8(char(c0));
  const __m256i v1 = _mm256_set1_epi8(char(c1));
  // The second load, one byte on, ends at data[r + 32], which this bound keeps at or before
  // data[to].
  for (; r + 32 <= to; r += 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + r));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + r + 1));
    unsigned mask = unsigned(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, v0), _mm256_cmpeq_epi8(y, v1))));
    if (mask) return r + std::countr_zero(mask);
  }
  // Fewer than 32 starts are left, and r already stands on the first of them.
  return find_pair_plain(data, r, to, c0, c1);
}

// 16 start positions per step; a step reads data[r] to data[r + 16].
int32_t find_pair_sse2(const uint8_t* data, int32_t r, int32_t to, uint8_t c0, uint8_t c1) {
  const __m128i v0 = _mm_set1_epi8(char(c0));
  const __m128i v1 = _mm_set1_epi8(char(c1));
  for (; r + 16 <= to; r += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + r));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + r + 1));
    unsigned mask =
        unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, v0), _mm_cmpeq_epi8(y, v1))));
    if (mask) return r + std::countr_zero(mask);
  }
  return find_pair_plain(data, r, to, c0, c1);
}

// Asked once, at start-up: the hot paths read a plain flag.
const bool has_avx2 = this_processor().avx2;
#endif

}  // namespace

int32_t find_pair(const uint8_t* data, int32_t from, int32_t to, uint8_t c0, uint8_t c1) {
#if defined(__x86_64__)
  // The AVX2 version may run only on a processor that has it; both versions return the same
  // position.
  if (has_avx2) return find_pair_avx2(data, from, to, c0, c1);
  return find_pair_sse2(data, from, to, c0, c1);
#else
  return find_pair_plain(data, from, to, c0, c1);
#endif
}
