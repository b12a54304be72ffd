#include "match/window_bits.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool agrees(const uint8_t* at, const uint8_t* want, int32_t width) {
  for (int32_t j = 0; j < width; ++j)
    if (at[j] != want[j]) return false;
  return true;
}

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

// A step measures 32 (AVX2) or 16 (SSE2) positions and reads block + width - 1
// bytes from its first one; near the end of what may be read the plain loop
// takes over. The first two bytes are compared in every step: a third one
// seldom decides more than they do, so the test for an empty step waits
// until then.
__attribute__((target("avx2"))) window_bits avx2_starts(const uint8_t* window, int32_t count,
                                                        int32_t readable, const uint8_t* want,
                                                        int32_t width) {
  constexpr int32_t block = 32;
  window_bits bits;
  for (int32_t from = 0; from < count; from += block) {
    const int32_t n = std::min(block, count - from);
    if (int64_t(from) + block + width - 1 > readable) {
      set_plain(bits, window, from, from + n, want, width);
      continue;
    }
    const uint8_t* at = window + from;
    __m256i all = equal_avx2(at, want, 0);
    int32_t j = 1;
    if (width > 1) all = _mm256_and_si256(all, equal_avx2(at, want, j++));
    for (; j < width && !_mm256_testz_si256(all, all); ++j)
      all = _mm256_and_si256(all, equal_avx2(at, want, j));
    uint64_t found = uint32_t(_mm256_movemask_epi8(all));
    if (n < block) found &= (uint64_t(1) << n) - 1;
    bits.word[from >> 6] |= found << (from & 63);
  }
  return bits;
}

window_bits sse2_starts(const uint8_t* window, int32_t count, int32_t readable,
                        const uint8_t* want, int32_t width) {
  constexpr int32_t block = 16;
  window_bits bits;
  for (int32_t from = 0; from < count; from += block) {
    const int32_t n = std::min(block, count - from);
    if (int64_t(from) + block + width - 1 > readable) {
      set_plain(bits, window, from, from + n, want, width);
      continue;
    }
    const uint8_t* at = window + from;
    __m128i all = equal_sse2(at, want, 0);
    int32_t j = 1;
    if (width > 1) all = _mm_and_si128(all, equal_sse2(at, want, j++));
    for (; j < width && _mm_movemask_epi8(all); ++j)
      all = _mm_and_si128(all, equal_sse2(at, want, j));
    uint64_t found = uint32_t(_mm_movemask_epi8(all));
    if (n < block) found &= (uint64_t(1) << n) - 1;
    bits.word[from >> 6] |= found << (from & 63);
  }
  return bits;
}

const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

bool scan_path_runs(scan_path path) {
#if defined(__x86_64__)
  return path != scan_path::avx2 || has_avx2;
#else
  return path == scan_path::plain;
#endif
}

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
