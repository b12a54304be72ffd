// The scans of window_bits, each one that this processor runs, against the
// plain loop: every count up to the whole window, widths from 1 to beyond
// 16, and a readable end that leaves the wide steps no room, on data where
// many starts agree.
#include "match/window_bits.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

const scan_path paths[] = {scan_path::plain, scan_path::sse2, scan_path::avx2};

// The bits as the definition reads, one start and one byte after the other.
window_bits plain_bits(const uint8_t* window, int32_t count, const uint8_t* want, int32_t width) {
  window_bits bits;
  for (int32_t i = 0; i < count; ++i) {
    int32_t j = 0;
    while (j < width && window[i + j] == want[j]) ++j;
    if (j == width) bits.word[i / 64] |= uint64_t(1) << (i % 64);
  }
  return bits;
}

TEST(WindowBits, EveryPathFindsTheStartsThatAgree) {
  std::mt19937 rng(4);
  for (int round = 0; round < 4000; ++round) {
    const int32_t count = int32_t(rng() % 257);
    const int32_t width = 1 + int32_t(rng() % 20);
    // Sometimes exactly as many bytes as may be read, in a buffer of that
    // size, so that the sanitizers see any read beyond.
    const int32_t readable = count + width - 1 + (rng() % 2 ? 0 : int32_t(rng() % 40));
    const int alphabet = 1 + int(rng() % 4);
    std::unique_ptr<uint8_t[]> window(new uint8_t[size_t(readable)]);
    for (int32_t i = 0; i < readable; ++i) window[size_t(i)] = uint8_t(rng() % unsigned(alphabet));
    std::vector<uint8_t> want(static_cast<size_t>(width));
    for (uint8_t& b : want) b = uint8_t(rng() % unsigned(alphabet));
    const window_bits expected = plain_bits(window.get(), count, want.data(), width);
    for (scan_path path : paths) {
      if (!scan_path_runs(path)) continue;
      const window_bits got =
          agreeing_starts_by(path, window.get(), count, readable, want.data(), width);
      for (int w = 0; w < 4; ++w) {
        ASSERT_EQ(got.word[w], expected.word[w])
            << "path " << int(path) << " count " << count << " width " << width << " readable "
            << readable << " word " << w;
      }
    }
    const window_bits chosen = agreeing_starts(window.get(), count, readable, want.data(), width);
    for (int w = 0; w < 4; ++w) ASSERT_EQ(chosen.word[w], expected.word[w]);
  }
}

TEST(WindowBits, TheWholeWindowOfOneByteValue) {
  std::vector<uint8_t> window(256 + 15, 0x61);
  const std::vector<uint8_t> want(16, 0x61);
  for (scan_path path : paths) {
    if (!scan_path_runs(path)) continue;
    const window_bits all =
        agreeing_starts_by(path, window.data(), 256, int32_t(window.size()), want.data(), 16);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(all.word[w], ~uint64_t(0)) << int(path);
    const window_bits some =
        agreeing_starts_by(path, window.data(), 254, int32_t(window.size()), want.data(), 16);
    EXPECT_EQ(some.word[3], ~uint64_t(0) >> 2) << int(path);
  }
}

}  // namespace
