/*
 * Finds which of up to 256 start positions in a window begin with the wanted bytes, and returns
 * them as a bitmap. The public entry picks a path by processor and hands over to a dispatcher,
 * which runs an AVX2, SSE2 or plain scan. Both vector scans keep one mask per block of starts,
 * narrow it by one wanted byte at a time, then pack the masks into the words. Starts whose block
 * would read past the readable bytes go to the plain loop, so all paths give the same bits.
 */
#include "match/window_bits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/processor.h"

namespace {

bool agrees(const uint8_t* at, const uint8_t* want, int32_t width) {
  for (int32_t j = 0; j < width; ++j)
    if (at[j] != want[j]) return false;
  return true;
}

// Only ORs bits in, so it can finish a bitmap that a vector scan has begun; with from >= to it
// does nothing. The first-byte test spares most calls to the full comparison.
void set_plain(window_bits& bits, const uint8_t* window, int32_t from, int32_t to,
               const uint8_t* want, int32_t width) {
  for (int32_t i = from; i < to; ++i)
    if (window[i] == want[0] && agrees(window + i, want, width))
      bits.word[i >> 6] |= uint64_t(1) << (i & 63);
}

window_bits plain_starts(const uint8_t* window, int32_t count, const uint8_t* want, int32_t width) {
  window_bits bits;
  set_plain(bits, window, 0, count, want, width);
  return bits;
}

#if defined(__x86_64__)
// Per byte of the block: whether at[i + j] equals want[j].
__attribute__((target("avx2"), always_inline)) inline __m256i equal_avx2(const uint8_t* at,
                                                                         const uint8_t* want,
                                                                         int32_t j) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + j));
  return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(char(want[j])));
}

inline __m128i equal_sse2(const uint8_t* at, const uint8_t* want, int32_t j) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + j));
  return _mm_cmpeq_epi8(x, _mm_set1_epi8(char(want[j])));
}

// The AVX2 scan measures 32 starts a step and reads 32 + width - 1 bytes
// from its first one; near the end of what may be read the plain loop takes
// the last starts. All steps compare their first two bytes together, then
// one more byte each while any start still agrees: the loop ends after the
// bytes that decide and branches once per byte, not once per step.
__attribute__((target("avx2"))) window_bits avx2_starts(const uint8_t* window, int32_t count,
                                                        int32_t readable, const uint8_t* want,
                                                        int32_t width) {
  constexpr int32_t block = 32;
  window_bits bits;
  // Rounded up, so the last block may cover starts past count if its bytes are readable. With
  // count 40 and width 3, two steps need 66 readable bytes; with only 42, one step remains and the
  // plain loop takes starts 32 to 39.
  int32_t steps = (count + block - 1) / block;
  while (steps > 0 && int64_t(steps) * block + width - 1 > readable) --steps;
  // Room for 8 masks, which is why count must not exceed 256. Only the first `steps` entries are
  // ever set or read.
  __m256i all[window_bits_count / block];
  __m256i any = _mm256_setzero_si256();
  for (int32_t k = 0; k < steps; ++k) {
    all[k] = equal_avx2(window + k * block, want, 0);
    if (width > 1) all[k] = _mm256_and_si256(all[k], equal_avx2(window + k * block, want, 1));
    any = _mm256_or_si256(any, all[k]);
  }
  // Once no start agrees, every mask is zero and further ANDs could not set a bit, so leaving
  // early loses nothing.
  for (int32_t j = 2; j < width && !_mm256_testz_si256(any, any); ++j) {
    any = _mm256_setzero_si256();
    for (int32_t k = 0; k < steps; ++k) {
      all[k] = _mm256_and_si256(all[k], equal_avx2(window + k * block, want, j));
      any = _mm256_or_si256(any, all[k]);
    }
  }
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t from = k * block;
    // The cast to 32 bits comes first: a match at the block's last start makes the int negative,
    // and widening it directly would set the bits of the next 32 starts.
    uint64_t found = uint32_t(_mm256_movemask_epi8(all[k]));
    // Drops starts at or past count, which must stay clear: with count 40 and from 32, only the
    // low 8 bits are kept.
    if (count - from < block) found &= (uint64_t(1) << (count - from)) - 1;
    // Blocks begin at multiples of 32, so the shift is 0 or 32 and a mask never straddles two
    // words.
    bits.word[from >> 6] |= found << (from & 63);
  }
  set_plain(bits, window, steps * block, count, want, width);
  return bits;
}

// The same with SSE2, 16 starts a step.
window_bits sse2_starts(const uint8_t* window, int32_t count, int32_t readable, const uint8_t* want,
                        int32_t width) {
  constexpr int32_t block = 16;
  window_bits bits;
  int32_t steps = (count + block - 1) / block;
  while (steps > 0 && int64_t(steps) * block + width - 1 > readable) --steps;
  __m128i all[window_bits_count / block];
  __m128i any = _mm_setzero_si128();
  for (int32_t k = 0; k < steps; ++k) {
    all[k] = equal_sse2(window + k * block, want, 0);
    if (width > 1) all[k] = _mm_and_si128(all[k], equal_sse2(window + k * block, want, 1));
    any = _mm_or_si128(any, all[k]);
  }
  for (int32_t j = 2; j < width && _mm_movemask_epi8(any); ++j) {
    any = _mm_setzero_si128();
    for (int32_t k = 0; k < steps; ++k) {
      all[k] = _mm_and_si128(all[k], equal_sse2(window + k * block, want, j));
      any = _mm_or_si128(any, all[k]);
    }
  }
  // Four masks fill a word here, at shifts 0, 16, 32 and 48.
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t from = k * block;
    uint64_t found = uint32_t(_mm_movemask_epi8(all[k]));
    if (count - from < block) found &= (uint64_t(1) << (count - from)) - 1;
    bits.word[from >> 6] |= found << (from & 63);
  }
  set_plain(bits, window, steps * block, count, want, width);
  return bits;
}

// Asked once, at start-up: the hot paths read a plain flag.
const bool has_avx2 = this_processor().avx2;
#endif

}  // namespace

bool scan_path_runs(scan_path path) {
#if defined(__x86_64__)
  // SSE2 belongs to every x86-64 processor, so only AVX2 has to be asked for.
  return path != scan_path::avx2 || has_avx2;
#else
  return path == scan_path::plain;
#endif
}

// Does not check the processor itself: a caller naming AVX2 must have seen scan_path_runs return
// true, or the scan may hit an illegal instruction.
window_bits agreeing_starts_by(scan_path path, const uint8_t* window, int32_t count,
                               int32_t readable, const uint8_t* want, int32_t width) {
#if defined(__x86_64__)
  if (path == scan_path::avx2) return avx2_starts(window, count, readable, want, width);
  if (path == scan_path::sse2) return sse2_starts(window, count, readable, want, width);
#else
  (void)readable;
#endif
  (void)path;
  return plain_starts(window, count, want, width);
}

window_bits agreeing_starts(const uint8_t* window, int32_t count, int32_t readable,
                            const uint8_t* want, int32_t width) {
#if defined(__x86_64__)
  return agreeing_starts_by(has_avx2 ? scan_path::avx2 : scan_path::sse2, window, count, readable,
                            want, width);
#else
  return agreeing_starts_by(scan_path::plain, window, count, readable, want, width);
#endif
}
