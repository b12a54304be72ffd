// Byte comparisons and searches that the finders run on every candidate,
// several bytes at a time (SSE2, AVX2 where the processor has it). Each
// reads only the bytes it is allowed to.
#pragma once
#include <cstdint>
#include <cstring>

// The eight bytes at p as one word in memory order; p need not be aligned.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Number of equal leading bytes of a and b, at most `limit`.
int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t limit);

// Number of leading bytes of `data` equal to v, at most `limit`.
int32_t run_length(const uint8_t* data, uint8_t v, int32_t limit);

// Number of bytes equal to v just before `end` (end[-1], end[-2], ...), at
// most `limit`.
int32_t run_length_back(const uint8_t* end, uint8_t v, int32_t limit);

// Number of leading bytes of `data` that are at least v, at most `limit`.
int32_t run_at_least(const uint8_t* data, uint8_t v, int32_t limit);

// Number of bytes at least v just before `end`, at most `limit`.
int32_t run_at_least_back(const uint8_t* end, uint8_t v, int32_t limit);

// The first r in [from, to) with data[r] == c0 and data[r + 1] == c1, or -1.
// Reads data[from] up to data[to].
int32_t find_pair(const uint8_t* data, int32_t from, int32_t to, uint8_t c0, uint8_t c1);
