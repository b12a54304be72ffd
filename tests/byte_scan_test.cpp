// The scans of the finders against byte loops, at every length and
// alignment up to a few vector widths, in buffers of exact size so that the
// sanitizer sees a read out of bounds.
#include "match/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

int32_t at_least_plainly(const uint8_t* data, uint8_t v, int32_t limit) {
  int32_t n = 0;
  while (n < limit && data[n] >= v) ++n;
  return n;
}

int32_t at_least_back_plainly(const uint8_t* end, uint8_t v, int32_t limit) {
  int32_t n = 0;
  while (n < limit && end[-n - 1] >= v) ++n;
  return n;
}

}  // namespace

TEST(ByteScan, RunsOfBytesAtLeastAValueAsAByteLoop) {
  std::mt19937 rng(77);
  for (int32_t size = 0; size <= 70; ++size) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[size_t(size)]);
    for (int round = 0; round < 40; ++round) {
      // Mostly high values, so that runs are long, with values near v.
      const uint8_t v = uint8_t(round % 4 == 0 ? 0 : round % 4 == 1 ? 255 : rng() % 256);
      for (int32_t i = 0; i < size; ++i)
        data[size_t(i)] = uint8_t(rng() % 8 ? std::min<uint32_t>(255, v + rng() % 3) : rng() % 256);
      for (int32_t from = 0; from <= size; ++from) {
        const int32_t limit = size - from;
        ASSERT_EQ(run_at_least(data.get() + from, v, limit),
                  at_least_plainly(data.get() + from, v, limit))
            << size << " " << from << " " << int(v);
        ASSERT_EQ(run_at_least_back(data.get() + limit, v, limit),
                  at_least_back_plainly(data.get() + limit, v, limit))
            << size << " " << from << " " << int(v);
      }
    }
  }
}

// The common length of two strings as a byte loop measures it: for every
// limit up to a few wide steps, the first difference at every place, and
// both strings at every alignment, each in a buffer that ends at the limit.
TEST(ByteScan, CommonLengthAsAByteLoop) {
  auto plain = [](const uint8_t* x, const uint8_t* y, int32_t limit) {
    int32_t n = 0;
    while (n < limit && x[n] == y[n]) ++n;
    return n;
  };
  for (int32_t shift = 0; shift < 3; ++shift)
    for (int32_t limit = 0; limit <= 200; ++limit) {
      const size_t size = size_t(shift + limit);
      std::unique_ptr<uint8_t[]> a(new uint8_t[size]), b(new uint8_t[size]);
      for (size_t i = 0; i < size; ++i) a[i] = b[i] = uint8_t(i * 7 + 1);
      ASSERT_EQ(common_length(a.get() + shift, b.get() + shift, limit), limit);
      for (int32_t at = 0; at < limit; ++at) {
        b[size_t(shift + at)] ^= 0x10;
        ASSERT_EQ(common_length(a.get() + shift, b.get() + shift, limit),
                  plain(a.get() + shift, b.get() + shift, limit))
            << "shift " << shift << " limit " << limit << " at " << at;
        b[size_t(shift + at)] ^= 0x10;
      }
    }
}
