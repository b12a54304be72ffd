// The start positions of a short window whose first bytes agree with the
// bytes wanted, found for all positions at once: one bit per position, 32 or
// 16 positions a step where the processor has AVX2 or SSE2.
#pragma once
#include <cstdint>

inline constexpr int32_t window_bits_count = 256;

// Bit i is bit i % 64 of word i / 64.
struct window_bits {
  uint64_t word[4] = {};
};

// Bit i is set when window[i + j] == want[j] for every j < width, for each
// i < count; every other bit is clear. 0 <= count <= 256, width >= 1. Reads
// want[0, width) and no byte of the window at or past window[readable];
// needs readable >= count + width - 1.
window_bits agreeing_starts(const uint8_t* window, int32_t count, int32_t readable,
                            const uint8_t* want, int32_t width);

// The ways agreeing_starts can take, so that the tests can hold each one
// that this processor runs against the plain loop.
enum class scan_path { plain, sse2, avx2 };
bool scan_path_runs(scan_path path);
window_bits agreeing_starts_by(scan_path path, const uint8_t* window, int32_t count,
                               int32_t readable, const uint8_t* want, int32_t width);
