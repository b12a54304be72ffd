#include "morlaxen/version_info.h"

#include <string.h>

#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/processor.h"

// Kept reversed so that the program's own file holds the tag only once, and
// read as volatile so that the compiler cannot store the turned key itself.
static const volatile char reversed_key[] = " :REV$";

namespace {

constexpr int key_length = 6;

#if defined(__x86_64__)
// The search of first_key below, 32 places a step where the processor has
// the wider registers: returns where it stopped, with `found` set at the
// first place that holds the key whole.
__attribute__((target("avx2"))) size_t wide_steps(const uint8_t* data, size_t size, const char* key,
                                                  const uint8_t*& found) {
  const __m256i first = _mm256_set1_epi8(key[0]), second = _mm256_set1_epi8(key[1]),
                fifth = _mm256_set1_epi8(key[4]);
  size_t at = 0;
  // The 32 places of a step read 32 + 5 bytes.
  for (; at + 32 + key_length - 1 <= size; at += 32) {
    const uint8_t* p = data + at;
    const __m256i a =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), first);
    const __m256i b =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), second);
    const __m256i e =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4)), fifth);
    for (uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(a, b), e)));
         m; m &= m - 1) {
      const uint8_t* q = p + std::countr_zero(m);
      if (std::memcmp(q, key, key_length) == 0) {
        found = q;
        return at;
      }
    }
  }
  return at;
}
#endif

// The first place in data[0, size) that holds the key whole. The library
// search is a general one; this one first takes sixteen places a step
// whose first, second and fifth bytes are those of the key (rare together
// in any file), and compares only those in full. The last places go to the
// library search.
const uint8_t* first_key(const uint8_t* data, size_t size, const char* key) {
  size_t at = 0;
#if defined(__x86_64__)
  if (this_processor().avx2) {
    const uint8_t* found = nullptr;
    at = wide_steps(data, size, key, found);
    if (found) return found;
  }
  const __m128i first = _mm_set1_epi8(key[0]), second = _mm_set1_epi8(key[1]),
                fifth = _mm_set1_epi8(key[4]);
  // The sixteen places of a step read 16 + 5 bytes.
  for (; at + 16 + key_length - 1 <= size; at += 16) {
    const uint8_t* p = data + at;
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
    const __m128i b =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), second);
    const __m128i e =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), fifth);
    for (unsigned m = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), e))); m;
         m &= m - 1) {
      const uint8_t* q = p + std::countr_zero(m);
      if (std::memcmp(q, key, key_length) == 0) return q;
    }
  }
#endif
  return static_cast<const uint8_t*>(memmem(data + at, size - at, key, key_length));
}

}  // namespace

std::optional<int32_t> find_version_tag(const uint8_t* data, int32_t length) {
  if (length <= key_length) return std::nullopt;
  char key[key_length];
  for (int k = 0; k < key_length; ++k) key[k] = reversed_key[key_length - 1 - k];
  // The tag needs one byte after it, so the last byte never ends one.
  const uint8_t* found = first_key(data, size_t(length) - 1, key);
  if (!found) return std::nullopt;
  return int32_t(found - data) + key_length;
}

void print_version_info(const char* label, const uint8_t* data, int32_t length) {
  std::optional<int32_t> start = find_version_tag(data, length);
  if (!start) return;
  std::fputs(label, stdout);
  for (int32_t i = *start; i < length; ++i) {
    uint8_t c = data[i];
    if (c < 0x20 || c == 0x7F) break;
    std::putc(c, stdout);
  }
  std::putc('\n', stdout);
}
