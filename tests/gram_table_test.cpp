// The gram table of a file must hand over every gram of the file under the
// hash of its own bytes, each chain by falling position and as long as its
// count, and nothing that is not a gram; a stopped build or one without
// memory keeps nothing, and the table shared by the passes of an index is
// built once.
#include "match/gram_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/seams.h"
#include "support/finder_inputs.h"

namespace {

// The chain of the bucket, checked to fall and to be as long as the count.
std::vector<int32_t> chain_of(const gram_table& t, gram_bucket b) {
  std::vector<int32_t> positions;
  for (int32_t k = b.last; k >= 0; k = t.chain[k]) {
    if (!positions.empty()) {
      EXPECT_LT(gram_position(t, k), positions.back());
    }
    positions.push_back(gram_position(t, k));
  }
  EXPECT_EQ(int32_t(positions.size()), b.count);
  return positions;
}

}  // namespace

TEST(GramTable, EveryGramIsFoundUnderItsOwnBytes) {
  std::mt19937 rng(78);
  const data_kind kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                             data_kind::executable, data_kind::repeats};
  for (data_kind kind : kinds) {
    for (int32_t size : {0, 3, 4, 5, 6, 13, 14, 4000, 70001}) {
      for (int32_t first : {0, 12}) {
        if (size < first) continue;
        SCOPED_TRACE("kind " + std::to_string(int(kind)) + " size " + std::to_string(size) +
                     " from " + std::to_string(first));
        bytes file = make_data(kind, size, rng);
        file.push_back(0);
        const int32_t count = size - first;
        gram_table t;
        const bool built = build_gram_table(t, file.data(), first, count, nullptr, nullptr);
        if (count < gram_table_length) {
          EXPECT_FALSE(built);
          EXPECT_EQ(t.bits, 0);
          continue;
        }
        ASSERT_TRUE(built);
        // Every chain, once: each of its places lies in the bucket of its
        // own bytes, and every gram is in one of them.
        const int32_t grams = (count - gram_table_length) / gram_table_step + 1;
        std::vector<int32_t> seen(size_t(size) + 1, 0);
        int64_t total = 0;
        for (size_t h = 0; h < size_t(1) << t.bits; ++h) {
          total += t.buckets[h].count;
          for (int32_t p : chain_of(t, t.buckets[h])) {
            ASSERT_GE(p, first);
            ASSERT_LE(p + gram_table_length, size);
            ASSERT_EQ((p - first) % gram_table_step, 0);
            ASSERT_EQ(grams_like(t, file.data() + p).last, t.buckets[h].last) << "gram at " << p;
            ++seen[size_t(p)];
          }
        }
        EXPECT_EQ(total, grams);
        for (int32_t k = 0; k < grams; ++k)
          ASSERT_EQ(seen[size_t(first + k * gram_table_step)], 1) << "gram " << k;
        free_gram_table(t);
      }
    }
  }
}

TEST(GramTable, ARunOfOneByteIsOneChain) {
  bytes file(10001, 0x5A);
  gram_table t;
  ASSERT_TRUE(build_gram_table(t, file.data(), 0, 10000, nullptr, nullptr));
  const std::vector<int32_t> chain = chain_of(t, grams_like(t, file.data()));
  ASSERT_EQ(chain.size(), size_t((10000 - gram_table_length) / gram_table_step + 1));
  EXPECT_EQ(chain.front(), 10000 - gram_table_length);
  EXPECT_EQ(chain.back(), 0);
  free_gram_table(t);
}

TEST(GramTable, AStoppedBuildOrOneWithoutMemoryKeepsNothing) {
  std::mt19937 rng(79);
  bytes file = make_data(data_kind::executable, 3 << 20, rng);
  file.push_back(0);
  gram_table t;
  EXPECT_FALSE(build_gram_table(
      t, file.data(), 0, int32_t(file.size() - 1), [](void*) { return true; }, nullptr));
  EXPECT_EQ(t.bits, 0);
  EXPECT_EQ(t.chain, nullptr);
  seam_control() = seam_plan{};
  seam_control().fail_alloc_at = 1;
  EXPECT_FALSE(build_gram_table(t, file.data(), 0, int32_t(file.size() - 1), nullptr, nullptr));
  seam_control() = seam_plan{};
  EXPECT_EQ(t.bits, 0);
  // Stopped after its first check, on the second.
  int asked = 0;
  EXPECT_FALSE(build_gram_table(
      t, file.data(), 0, int32_t(file.size() - 1),
      [](void* c) { return ++*static_cast<int*>(c) > 1; }, &asked));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(t.bits, 0);
}

TEST(GramTable, TheSharedTableIsBuiltOnceAndAStopLeavesItToTheNextSearch) {
  std::mt19937 rng(80);
  bytes file = make_data(data_kind::text, 3 << 20, rng);
  file.push_back(0);
  const int32_t size = int32_t(file.size() - 1);
  shared_gram_table s;
  EXPECT_EQ(shared_grams(
                s, file.data(), 0, size, [](void*) { return true; }, nullptr),
            nullptr);
  EXPECT_EQ(s.state.load(), 0);
  const gram_table* t = shared_grams(s, file.data(), 0, size, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(s.state.load(), 1);
  EXPECT_EQ(shared_grams(s, file.data(), 0, size, nullptr, nullptr), t);
  free_gram_table(s.table);

  shared_gram_table refused;
  seam_control() = seam_plan{};
  seam_control().fail_alloc_at = 1;
  EXPECT_EQ(shared_grams(refused, file.data(), 0, size, nullptr, nullptr), nullptr);
  seam_control() = seam_plan{};
  EXPECT_EQ(refused.state.load(), 2);
  EXPECT_EQ(shared_grams(refused, file.data(), 0, size, nullptr, nullptr), nullptr);
}
