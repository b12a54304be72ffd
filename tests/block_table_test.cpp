// The block table of a file must hand over every block of the file under
// the hash of its own bytes, each bucket in ascending order, and nothing
// that is not a block; a cancelled fill stops.
#include "match/block_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/finder_inputs.h"

namespace {

// The table is placed into memory through a raw pointer, so the vector has to live as long as b
// and must not be resized once the table is placed.
struct built_blocks {
  std::vector<int32_t> memory;
  block_table b;
};

void build_blocks(built_blocks& t, const bytes& file, int32_t first) {
  const int32_t count = int32_t(file.size()) - first;
  const int32_t bits = block_table_bits(count);
  // The -7 marks entries not yet written: no block starts below zero, so one that the fill left
  // out fails the check of positions against first.
  t.memory.assign(block_table_entries(bits, count), -7);
  place_block_table(t.b, t.memory.data(), bits);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(fill_block_table(t.b, file.data(), first, count));
}

}  // namespace

TEST(BlockTable, EveryBlockIsFoundUnderItsOwnBytes) {
  std::mt19937 rng(77);
  const data_kind kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                             data_kind::executable, data_kind::repeats};
  for (data_kind kind : kinds) {
    for (int32_t size : {0, 31, 32, 33, 95, 96, 97, 4000, 70000}) {
      for (int32_t first : {0, 12}) {
        // Size 0 from 12 would give a negative count.
        if (size < first) continue;
        SCOPED_TRACE("kind " + std::to_string(int(kind)) + " size " + std::to_string(size) +
                     " from " + std::to_string(first));
        const bytes file = make_data(kind, size, rng);
        built_blocks t;
        build_blocks(t, file, first);
        const int32_t count = size - first;
        if (count < block_length) {
          EXPECT_EQ(t.b.bits, 0);
          continue;
        }
        ASSERT_GE(t.b.bits, 8);
        ASSERT_LE(t.b.bits, 24);
        const int32_t blocks = (count - block_length) / block_step + 1;
        // One entry past the last bucket holds the total: with 8 bits, heads[256] is the number of
        // blocks.
        EXPECT_EQ(t.b.heads[size_t(1) << t.b.bits], blocks);
        for (int32_t k = 0; k < blocks; ++k) {
          const int32_t at = first + k * block_step;
          const block_bucket bucket = blocks_like(t.b, file.data() + at);
          // binary_search needs sorted input, so the order is asserted first.
          ASSERT_TRUE(std::is_sorted(bucket.begin, bucket.end));
          ASSERT_TRUE(std::binary_search(bucket.begin, bucket.end, at)) << "block at " << at;
        }
        // The loop above shows that no block is missing; this one shows that each stored position
        // lies on the step grid from first and has a whole block before the end of the file.
        for (int32_t i = 0; i < blocks; ++i) {
          const int32_t p = t.b.positions[i];
          ASSERT_GE(p, first);
          ASSERT_EQ((p - first) % block_step, 0);
          ASSERT_LE(p - first + block_length, count);
        }
      }
    }
  }
}

TEST(BlockTable, ACancelledFillStops) {
  std::mt19937 rng(5);
  const bytes file = make_data(data_kind::text, 100000, rng);
  const int32_t bits = block_table_bits(int32_t(file.size()));
  std::vector<int32_t> memory(block_table_entries(bits, int32_t(file.size())));
  block_table b;
  place_block_table(b, memory.data(), bits);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(fill_block_table(b, file.data(), 0, int32_t(file.size()), &cancel));
}
