// The stretches of the sorted table that share a key, for every key width,
// against a plain scan of the table; and the filter of the strings in a file,
// which must never deny one that occurs.
#include "match/suffix_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "match/gram_filter.h"
#include "support/finder_inputs.h"

namespace {

// The table t borrows raw pointers into sorted and starts, so both vectors must keep their size
// once key_table has set them, and a copy of the struct would still point into the original.
struct keyed_table {
  bytes data;
  std::vector<int32_t> sorted;
  std::vector<int32_t> starts;
  suffix_table t;
};

// Builds the whole table from k.data, which must be filled first: a plain comparison sort gives
// the order, then count_suffix_keys fills starts through t.
void key_table(keyed_table& k, int32_t key_bits) {
  const size_t n = k.data.size();
  k.sorted.resize(n);
  std::iota(k.sorted.begin(), k.sorted.end(), 0);
  std::sort(k.sorted.begin(), k.sorted.end(), [&](int32_t a, int32_t b) {
    // Only the shared length is compared, so no read passes the end; on a tie the shorter suffix
    // goes first. In 41 00 00 41 00, the suffix at 4 (00) sorts before the one at 1 (00 00 41 00).
    const size_t la = n - size_t(a), lb = n - size_t(b);
    const int c = std::memcmp(k.data.data() + a, k.data.data() + b, std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
  });
  // -1 is no table index, so an entry left unfilled can't pass for a start at 0.
  k.starts.assign(suffix_key_entries(key_bits), -1);
  k.t.sorted = k.sorted.data();
  k.t.count = int32_t(n);
  k.t.key_bits = key_bits;
  k.t.key_start = k.starts.data();
  count_suffix_keys(k.t, k.data.data());
}

// The entries whose suffix fills the key and has the same first key_bits
// bits as the pattern, which must be one stretch.
key_stretch stretch_plainly(const keyed_table& k, const uint8_t* pattern) {
  // The first byte is the highest, so keys order as the bytes do. With 13 bits, 41 42 43 becomes
  // 0x414243 >> 11 = 0x828: the first byte and the top five bits of the second.
  auto key = [&](const uint8_t* p) {
    return (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) >> (24 - k.t.key_bits);
  };
  std::vector<int32_t> hits;
  for (int32_t i = 0; i < k.t.count; ++i) {
    const int32_t p = k.sorted[size_t(i)];
    const int32_t length = k.t.count - p;
    // Zero padding lets key read three bytes even where the suffix has fewer.
    uint8_t head[3] = {0, 0, 0};
    std::memcpy(head, k.data.data() + p, size_t(std::min(length, 3)));
    // A short suffix counts only if its own bytes cover the key: two bytes fill 16 bits but not
    // 17. Without this, padding would make a final 00 match 00 00 00.
    if ((length >= 3 || 8 * length >= k.t.key_bits) && key(head) == key(pattern)) hits.push_back(i);
  }
  if (hits.empty()) return {-1, -1};
  // The hits ascend, so their span equals their number only if there is no gap.
  EXPECT_EQ(hits.back() - hits.front() + 1, int32_t(hits.size())) << "not one stretch";
  return {hits.front(), hits.back() + 1};
}

}  // namespace

TEST(SuffixKeys, KeyWidthGrowsWithTheFile) {
  // The expected widths fit the floor of log2(size) minus 3, held between 8 and 24: 87000 lies
  // between 2^16 and 2^17, which gives 13.
  EXPECT_EQ(suffix_key_bits(0), 8);
  EXPECT_EQ(suffix_key_bits(2047), 8);
  EXPECT_EQ(suffix_key_bits(1 << 12), 9);
  EXPECT_EQ(suffix_key_bits(87000), 13);
  EXPECT_EQ(suffix_key_bits((1 << 20) - 1), 16);
  EXPECT_EQ(suffix_key_bits(1 << 20), 17);
  EXPECT_EQ(suffix_key_bits(50000000), 22);
  EXPECT_EQ(suffix_key_bits(INT32_MAX), 24);
}

TEST(SuffixKeys, StretchesAsAPlainScanForEveryWidth) {
  std::mt19937 rng(41);
  std::vector<bytes> files;
  for (data_kind kind : {data_kind::random, data_kind::text, data_kind::runs, data_kind::executable,
                         data_kind::repeats})
    files.push_back(make_data(kind, 3000, rng));
  // Short suffixes whose padded keys tie with long ones: zeros at the end.
  files.push_back({0x41, 0x00, 0x00, 0x41, 0x00});
  // Sorted, these suffixes have lengths 1 to 4. For 00 00 00 a 24-bit key must give the stretch
  // from 2 to 4, an 8-bit key all four entries.
  files.push_back({0x00, 0x00, 0x00, 0x00});
  files.push_back({0x41, 0x42, 0x43});
  files.push_back({0x41, 0x42});
  files.push_back({});
  for (int32_t bits : {8, 13, 16, 17, 20, 23, 24}) {
    for (const bytes& d : files) {
      keyed_table k;
      k.data = d;
      key_table(k, bits);
      SCOPED_TRACE("bits " + std::to_string(bits) + " size " + std::to_string(d.size()));
      std::vector<bytes> patterns;
      // Every place of the small files, every 13th of the large ones.
      const size_t step = d.size() > 100 ? 13 : 1;
      for (size_t p = 0; p + 3 <= d.size(); p += step)
        patterns.push_back(bytes(d.begin() + p, d.begin() + p + 3));
      for (int i = 0; i < 50; ++i)
        patterns.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
      // The lowest and the highest key at every width, where a stretch touches the ends of the key
      // range.
      patterns.push_back({0x00, 0x00, 0x00});
      patterns.push_back({0xFF, 0xFF, 0xFF});
      for (const bytes& pattern : patterns) {
        const key_stretch got = stretch_of(k.t, pattern.data());
        const key_stretch want = stretch_plainly(k, pattern.data());
        if (want.first < 0) {
          ASSERT_EQ(got.first, got.end);
          // An empty stretch still lies where the pattern sorts.
          auto order = [&](int32_t i) {
            // A suffix shorter than the pattern is compared over its own bytes only, so a prefix
            // of the pattern gives 0 and may lie on either side of the split; hence the checks
            // below are not strict.
            const int32_t p = k.sorted[size_t(i)];
            return std::memcmp(k.data.data() + p, pattern.data(),
                               std::min<size_t>(3, d.size() - size_t(p)));
          };
          for (int32_t i = 0; i < got.first; ++i) ASSERT_LE(order(i), 0);
          for (int32_t i = got.first; i < k.t.count; ++i) ASSERT_GE(order(i), 0);
        } else {
          ASSERT_EQ(got.first, want.first);
          ASSERT_EQ(got.end, want.end);
        }
      }
    }
  }
}

TEST(GramFilter, NeverDeniesAStringOfTheFile) {
  std::mt19937 rng(43);
  for (int32_t length : gram_lengths) {
    for (data_kind kind : {data_kind::random, data_kind::text, data_kind::executable}) {
      for (int32_t size : {0, 3, 4, 5, 6, 1000, 100000}) {
        const bytes d = make_data(kind, size, rng);
        const int32_t bits = gram_filter_bits(size);
        // gram_filter_size counts bytes, hence the division by 8 for 64-bit words.
        std::vector<uint64_t> filter(gram_filter_size(bits) / 8, ~uint64_t(0));
        fill_gram_filter(d.data(), size, length, filter.data(), bits);
        for (int32_t p = 0; p + length <= size; ++p)
          ASSERT_TRUE(gram_may_occur(filter.data(), bits, length, d.data() + p)) << p;
      }
    }
  }
}

TEST(GramFilter, DeniesStringsOfAnotherFile) {
  const bytes d(1000, 0x61);
  const int32_t bits = gram_filter_bits(1000);
  EXPECT_EQ(bits, 16);
  std::vector<uint64_t> filter(gram_filter_size(bits) / 8);
  for (int32_t length : gram_lengths) {
    fill_gram_filter(d.data(), 1000, length, filter.data(), bits);
    EXPECT_TRUE(gram_may_occur(filter.data(), bits, length, d.data()));
    // Differs from the file's one repeated string in the last byte alone, so the filter has to
    // take that byte into account.
    bytes other(size_t(length - 1), 0x61);
    other.push_back(0x62);
    EXPECT_FALSE(gram_may_occur(filter.data(), bits, length, other.data()));
    // Fewer bytes than the length make no string.
    fill_gram_filter(d.data(), length - 1, length, filter.data(), bits);
    // The same filter held this string a moment ago, so a fill must also clear what an earlier one
    // left.
    EXPECT_FALSE(gram_may_occur(filter.data(), bits, length, d.data()));
  }
}

// A run that ends before the aids are done cancels them at once.
TEST(SuffixAids, ACancelledFillReportsIt) {
  const bytes d(5000, 0x61);
  std::atomic<bool> cancel{true};
  const int32_t bits = gram_filter_bits(5000);
  std::vector<uint64_t> filter(gram_filter_size(bits) / 8);
  EXPECT_FALSE(fill_gram_filter(d.data(), 5000, 5, filter.data(), bits, &cancel));
  keyed_table k;
  k.data = d;
  k.starts.assign(suffix_key_entries(8), 0);
  k.t.count = 5000;
  k.t.key_bits = 8;
  k.t.key_start = k.starts.data();
  EXPECT_FALSE(count_suffix_keys(k.t, d.data(), &cancel));
  // The same filter and starts are used again, so a cancelled call must not keep a later one from
  // finishing.
  cancel = false;
  EXPECT_TRUE(fill_gram_filter(d.data(), 5000, 5, filter.data(), bits, &cancel));
  EXPECT_TRUE(count_suffix_keys(k.t, d.data(), &cancel));
}
