// The key table beside the sorted suffixes, in both of its forms (one-byte
// starts below two_byte_keys_from suffixes, two-byte starts from there on),
// against the stretches read off the sorted table entry by entry.
#include "match/suffix_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "match/suffix_array.h"
#include "support/finder_inputs.h"

namespace {

struct sorted_file {
  bytes data;  // the table's bytes from offset `first` on, then one more
  std::vector<int32_t> block;
  suffix_table table;
};

// Sorts data[first, end) as the index does: file offsets, the key table after them.
void sort_file(sorted_file& f, int32_t first) {
  const int32_t count = int32_t(f.data.size()) - first;
  f.data.push_back(0);
  f.block.assign(size_t(count) + size_t(key_table_size(count)), -1);
  std::vector<uint8_t> workspace(suffix_workspace_size(count));
  ASSERT_TRUE(build_suffix_array(f.data.data() + first, count, f.block.data(), workspace.data(),
                                 workspace.size()));
  for (int32_t i = 0; i < count; ++i) f.block[i] += first;
  f.table.sorted = f.block.data();
  f.table.count = count;
  f.table.key_start = f.block.data() + count;
  count_keys(f.table, f.data.data(), first);
}

// Every key's stretch against the entries read one by one: an entry's rank
// is its first byte and then its second, the one-byte suffix before every
// second byte.
void expect_every_key(const sorted_file& f, int32_t first) {
  const int32_t end = first + f.table.count;
  std::vector<int32_t> rank(size_t(f.table.count));
  for (int32_t i = 0; i < f.table.count; ++i) {
    const int32_t p = f.table.sorted[i];
    rank[i] = f.data[p] * 257 + (p + 1 < end ? f.data[p + 1] + 1 : 0);
  }
  ASSERT_TRUE(std::is_sorted(rank.begin(), rank.end()));
  for (int32_t b0 = 0; b0 < 256; ++b0) {
    for (int32_t b1 = 0; b1 < 256; ++b1) {
      const int32_t r = b0 * 257 + b1 + 1;
      const key_stretch want{int32_t(std::lower_bound(rank.begin(), rank.end(), r) - rank.begin()),
                             int32_t(std::upper_bound(rank.begin(), rank.end(), r) - rank.begin())};
      const key_stretch got = stretch_of_key(f.table, f.data.data(), uint8_t(b0), uint8_t(b1));
      ASSERT_EQ(got.first, want.first) << b0 << " " << b1;
      ASSERT_EQ(got.end, want.end) << b0 << " " << b1;
    }
  }
}

TEST(SuffixKeys, EveryKeyOfSmallAndLargeTables) {
  std::mt19937 rng(4242);
  const int32_t large = two_byte_keys_from + 5000;
  struct row {
    data_kind kind;
    int32_t size;
    int32_t first;  // 12 for a patch file
  };
  for (const row& r : std::vector<row>{{data_kind::text, 0, 0},
                                       {data_kind::text, 1, 0},
                                       {data_kind::runs, 2, 0},
                                       {data_kind::text, 3000, 12},
                                       {data_kind::executable, 20000, 0},
                                       {data_kind::runs, 20000, 12},
                                       {data_kind::executable, two_byte_keys_from - 1, 0},
                                       {data_kind::text, large, 0},
                                       {data_kind::runs, large, 12}}) {
    SCOPED_TRACE("kind " + std::to_string(int(r.kind)) + " size " + std::to_string(r.size));
    sorted_file f;
    f.data = make_data(r.kind, r.size + r.first, rng);
    f.data.resize(size_t(r.size + r.first));
    sort_file(f, r.first);
    EXPECT_EQ(key_table_size(r.size), r.size < two_byte_keys_from ? 257 : 65537);
    expect_every_key(f, r.first);
  }
}

}  // namespace
