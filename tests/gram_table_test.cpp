// The gram table of a file must hand over every gram of the file under the
// hash of its own bytes, each chain by falling position and as long as its
// count, and nothing that is not a gram; a stopped build or one without
// memory keeps nothing, and the table shared by the passes of an index is
// built once, freed when given up for the sort only after the searches that
// hold it let go, and never built again.
#include "match/gram_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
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

// Built on several threads, each the chains of its share of the hash
// values, the table is the one built on one: the same heads, counts and
// links, on data of every kind. A stop is seen by every thread.
TEST(GramTable, BuiltOnSeveralThreadsItIsTheTableBuiltOnOne) {
  std::mt19937 rng(83);
  const data_kind kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                             data_kind::executable, data_kind::repeats};
  for (data_kind kind : kinds) {
    for (int32_t size : {(1 << 19) + 7, 3 << 20}) {
      bytes file = make_data(kind, size, rng);
      file.push_back(0);
      const int32_t first = 12;
      gram_table one;
      ASSERT_TRUE(build_gram_table(one, file.data(), first, size - first, nullptr, nullptr, 1));
      const int32_t grams = (size - first - gram_table_length) / gram_table_step + 1;
      for (int threads : {2, 3, 4, 7}) {
        SCOPED_TRACE("kind " + std::to_string(int(kind)) + " size " + std::to_string(size) +
                     " threads " + std::to_string(threads));
        gram_table parts;
        ASSERT_TRUE(
            build_gram_table(parts, file.data(), first, size - first, nullptr, nullptr, threads));
        ASSERT_EQ(parts.bits, one.bits);
        ASSERT_EQ(parts.first, one.first);
        for (size_t h = 0; h < size_t(1) << one.bits; ++h) {
          ASSERT_EQ(parts.buckets[h].last, one.buckets[h].last) << "hash " << h;
          ASSERT_EQ(parts.buckets[h].count, one.buckets[h].count) << "hash " << h;
        }
        ASSERT_EQ(std::memcmp(parts.chain, one.chain, size_t(grams) * sizeof(int32_t)), 0);
        free_gram_table(parts);
      }
      free_gram_table(one);
    }
  }
  // Stopped on the second ask, which comes a million grams in.
  bytes file = make_data(data_kind::executable, 3 << 20, rng);
  file.push_back(0);
  gram_table t;
  int asked = 0;
  EXPECT_FALSE(build_gram_table(
      t, file.data(), 0, int32_t(file.size() - 1),
      [](void* c) { return ++*static_cast<int*>(c) > 1; }, &asked, 4));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(t.bits, 0);
  EXPECT_EQ(t.chain, nullptr);
}

TEST(GramTable, TheSharedTableIsBuiltOnceAndAStopLeavesItToTheNextSearch) {
  std::mt19937 rng(80);
  bytes file = make_data(data_kind::text, 3 << 20, rng);
  file.push_back(0);
  const int32_t size = int32_t(file.size() - 1);
  shared_gram_table s;
  EXPECT_EQ(hold_built_grams(s), nullptr);
  EXPECT_EQ(hold_grams(
                s, file.data(), 0, size, [](void*) { return true; }, nullptr),
            nullptr);
  EXPECT_EQ(s.state.load(), 0);
  EXPECT_EQ(s.readers.load(), 0);
  const gram_table* t = hold_grams(s, file.data(), 0, size, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(s.state.load(), 1);
  EXPECT_EQ(hold_grams(s, file.data(), 0, size, nullptr, nullptr), t);
  EXPECT_EQ(hold_built_grams(s), t);
  EXPECT_EQ(s.readers.load(), 3);
  for (int k = 0; k < 3; ++k) put_grams(s);
  EXPECT_EQ(s.readers.load(), 0);
  // Its gate was never closed: nothing gives it up.
  open_sort_gate(s);
  EXPECT_EQ(s.state.load(), 1);
  EXPECT_EQ(hold_built_grams(s), t);
  put_grams(s);
  free_gram_table(s.table);

  shared_gram_table refused;
  refused.sort_gate = false;
  seam_control() = seam_plan{};
  seam_control().fail_alloc_at = 1;
  EXPECT_EQ(hold_grams(refused, file.data(), 0, size, nullptr, nullptr), nullptr);
  seam_control() = seam_plan{};
  EXPECT_EQ(refused.readers.load(), 0);
  // Without a table there is nothing to keep the sort waiting for.
  EXPECT_FALSE(sort_gated(refused));
  EXPECT_EQ(hold_grams(refused, file.data(), 0, size, nullptr, nullptr), nullptr);
}

// Given up, the table is freed, the gate opens, and no search builds or
// reads it again; one not built yet is never built.
TEST(GramTable, GivenUpForTheSortTheTableIsFreedAndTheGateOpens) {
  std::mt19937 rng(81);
  bytes file = make_data(data_kind::executable, 1 << 20, rng);
  file.push_back(0);
  const int32_t size = int32_t(file.size() - 1);
  for (bool built : {false, true}) {
    SCOPED_TRACE(built ? "built" : "not built");
    shared_gram_table s;
    s.sort_gate = false;
    EXPECT_TRUE(sort_gated(s));
    if (built) {
      ASSERT_NE(hold_grams(s, file.data(), 0, size, nullptr, nullptr), nullptr);
      put_grams(s);
    }
    open_sort_gate(s);
    EXPECT_FALSE(sort_gated(s));
    EXPECT_EQ(s.state.load(), 3);
    EXPECT_EQ(s.table.bits, 0);
    EXPECT_EQ(s.table.buckets, nullptr);
    EXPECT_EQ(hold_grams(s, file.data(), 0, size, nullptr, nullptr), nullptr);
    EXPECT_EQ(hold_built_grams(s), nullptr);
    EXPECT_EQ(s.readers.load(), 0);
    EXPECT_EQ(s.table.bits, 0);
    open_sort_gate(s);
    EXPECT_FALSE(sort_gated(s));
  }
}

// Searches that hold the table while another gives it up: the table is
// freed only after the last of them let go, and each sees it whole.
TEST(GramTable, TheTableIsFreedOnlyWhenNoSearchHoldsIt) {
  std::mt19937 rng(82);
  bytes file = make_data(data_kind::text, 1 << 20, rng);
  file.push_back(0);
  const int32_t size = int32_t(file.size() - 1);
  for (int round = 0; round < 4; ++round) {
    shared_gram_table s;
    s.sort_gate = false;
    std::atomic<int32_t> reads{0};
    std::vector<std::thread> searches;
    for (int k = 0; k < 4; ++k)
      searches.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          const gram_table* t = hold_grams(s, file.data(), 0, size, nullptr, nullptr);
          if (!t) return;
          // Every gram of the file is in its bucket's chain.
          const int32_t p = int32_t((i * 7919) % (size - gram_table_length)) & ~1;
          bool found = false;
          for (int32_t g = grams_like(*t, file.data() + p).last; g >= 0 && !found; g = t->chain[g])
            found = gram_position(*t, g) == p;
          EXPECT_TRUE(found) << "gram at " << p;
          reads.fetch_add(1);
          put_grams(s);
        }
      });
    while (reads.load() < round * 50) std::this_thread::yield();
    open_sort_gate(s);
    EXPECT_FALSE(sort_gated(s));
    EXPECT_EQ(s.readers.load(), 0);
    for (std::thread& t : searches) t.join();
    EXPECT_EQ(s.readers.load(), 0);
    EXPECT_EQ(s.table.bits, 0);
  }
}

// While the sort waits, a pass walks for its first walks, then as long as
// the walks at its pace come to most_walks for the whole new file at most.
TEST(GramTable, APassWalksBeforeTheSortWhileTheWalksPay) {
  struct row {
    int32_t walks, new_pos, new_size;
    bool walk;
  };
  const row rows[] = {
      {0, 0, 1000000, true},
      {gated_walks - 1, 10, 1000000, true},
      {gated_walks, 10, 1000000, false},
      {gated_walks, 1000000 / most_walks * (gated_walks + 1), 1000000, true},
      {gated_walks, 1000000 / most_walks * (gated_walks + 1) - 1, 1000000, false},
      {10, 999999, 1000000, true},
      {most_walks - 1, 1000000, 1000000, true},
      {most_walks, 999999, 1000000, false},
      {most_walks, 1000000, 1000000, false},
  };
  for (const row& r : rows) {
    shared_gram_table s;
    s.walks = r.walks;
    EXPECT_EQ(walk_before_sort(s, r.new_pos, r.new_size), r.walk)
        << r.walks << " walks at " << r.new_pos << " of " << r.new_size;
  }
}
