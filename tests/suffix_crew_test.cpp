// The steps of the sort shared by a crew give the array of the plain sort:
// against the sort on one thread, a plain comparison sort and, where the
// tests are built with it, libdivsufsort; on random and structured data and
// the degenerate kinds (one byte value, periodic, tiny), with crews of
// several sizes, every level shared down to single entries, and the scans
// read ahead in chunks down to a few entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "match/sort_crew.h"
#include "match/suffix_array.h"
#include "support/finder_inputs.h"

#ifdef MORLAXEN_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace {

std::vector<int32_t> sort_plainly(const bytes& d) {
  std::vector<int32_t> sa(d.size());
  std::iota(sa.begin(), sa.end(), 0);
  const size_t n = d.size();
  std::stable_sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
    const size_t la = n - size_t(a), lb = n - size_t(b);
    const int c = std::memcmp(d.data() + a, d.data() + b, std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
  });
  return sa;
}

std::vector<int32_t> sort_with(const bytes& d, int threads, int32_t split_from,
                               int32_t chunk = suffix_sort_options{}.chunk) {
  std::vector<int32_t> sa(d.size() + 1, -7);
  std::vector<uint8_t> workspace(suffix_workspace_size(int32_t(d.size())));
  suffix_sort_options options;
  options.threads = threads;
  options.crew_from = 0;
  options.split_from = split_from;
  options.chunk = chunk;
  EXPECT_TRUE(build_suffix_array(d.data(), int32_t(d.size()), sa.data(), workspace.data(),
                                 workspace.size(), nullptr, options));
  EXPECT_EQ(sa.back(), -7) << "wrote past the end";
  sa.pop_back();
  return sa;
}

struct crew_case {
  const char* name;
  bytes (*make)(size_t n, uint32_t seed);
  size_t size;
};

bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

bytes two_values(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng() % 2);
  return b;
}

bytes one_value(size_t n, uint32_t) { return bytes(n, 0x61); }

bytes periodic(size_t n, uint32_t) {
  const std::string unit = "abaababa";
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(unit[i % unit.size()]);
  return b;
}

// Like an executable: runs of zeros between stretches of few values, and
// repeated blocks.
bytes runs_and_blocks(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t k = i % 1000;
    b[i] = k < 300 ? 0 : k < 700 ? uint8_t(rng() % 4) : b[i > 5000 ? i - 5000 : k];
  }
  return b;
}

// Like source text: words from a small vocabulary, indented by runs of spaces.
bytes text_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"function ", "return ", "const ", "x", "if (", ") {\n", "}\n", "    "};
  bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

const crew_case crew_cases[] = {
    {"Tiny", random_bytes, 3},
    {"Small", random_bytes, 300},
    {"Random", random_bytes, 30000},
    {"TwoValues", two_values, 40000},
    {"OneValue", one_value, 2000},
    {"Periodic", periodic, 30001},
    {"RunsAndBlocks", runs_and_blocks, 50000},
    {"TextLike", text_like, 50000},
};

class SuffixCrew : public ::testing::TestWithParam<crew_case> {};

}  // namespace

TEST_P(SuffixCrew, SameArrayAsThePlainSorts) {
  const crew_case& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const bytes d = c.make(c.size + seed, seed);
    const std::vector<int32_t> alone = sort_with(d, 1, 1 << 15);
    EXPECT_EQ(alone, sort_plainly(d)) << "seed " << seed;
#ifdef MORLAXEN_HAVE_DIVSUFSORT
    std::vector<int32_t> reference(d.size());
    if (!d.empty()) divsufsort(d.data(), reference.data(), int32_t(d.size()));
    EXPECT_EQ(alone, reference) << "seed " << seed;
#endif
    for (int threads : {2, 3, 5})
      for (int32_t split_from : {1, 7, 1000})
        EXPECT_EQ(sort_with(d, threads, split_from), alone)
            << "seed " << seed << ", " << threads << " threads, split from " << split_from;
    for (int threads : {2, 9})
      for (int32_t chunk : {1, 200})
        EXPECT_EQ(sort_with(d, threads, 1, chunk), alone)
            << "seed " << seed << ", " << threads << " threads, chunks of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SuffixCrew, ::testing::ValuesIn(crew_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SuffixCrewCancel, ACancelledSortEndsAndSaysSo) {
  const bytes d = text_like(200000, 9);
  std::vector<int32_t> sa(d.size());
  std::vector<uint8_t> workspace(suffix_workspace_size(int32_t(d.size())));
  std::atomic<bool> cancel{true};
  suffix_sort_options options;
  options.threads = 4;
  options.crew_from = 0;
  options.split_from = 1;
  EXPECT_FALSE(build_suffix_array(d.data(), int32_t(d.size()), sa.data(), workspace.data(),
                                  workspace.size(), &cancel, options));
}

// A cancel that comes while the crew is at work, at any point: the sort
// says so, or it finished first and its array is the plain one.
TEST(SuffixCrewCancel, ACancelDuringTheSortLeavesNoWrongArray) {
  const bytes d = text_like(400000, 11);
  const std::vector<int32_t> alone = sort_with(d, 1, 1 << 15);
  for (int delay_us : {0, 50, 300, 2000, 10000})
    for (int32_t chunk : {64, 8192}) {
      std::vector<int32_t> sa(d.size());
      std::vector<uint8_t> workspace(suffix_workspace_size(int32_t(d.size())));
      std::atomic<bool> cancel{false};
      suffix_sort_options options;
      options.threads = 4;
      options.crew_from = 0;
      options.split_from = 1000;
      options.chunk = chunk;
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        cancel.store(true);
      });
      const bool sorted = build_suffix_array(d.data(), int32_t(d.size()), sa.data(),
                                             workspace.data(), workspace.size(), &cancel, options);
      canceller.join();
      if (sorted) {
        EXPECT_EQ(sa, alone) << "cancelled after " << delay_us << " us, chunk " << chunk;
      }
    }
}

// A shared step's parts are each done once, by whichever members come, and
// steps for everyone and shared steps follow one another freely.
TEST(SortCrew, EveryPartOfASharedStepIsDoneOnce) {
  for (int size : {1, 2, 7}) {
    sort_crew crew;
    start_crew(crew, size);
    ASSERT_GE(crew.size, 1);
    struct step {
      std::atomic<int> next{0};
      std::atomic<int> done[500] = {};
      std::atomic<int> everyone[sort_crew::max_size] = {};
    };
    for (int round = 0; round < 50; ++round) {
      step st;
      share_crew(
          crew,
          [](void* c, int) {
            step& s = *static_cast<step*>(c);
            for (int p; (p = s.next.fetch_add(1)) < 500;) s.done[p].fetch_add(1);
          },
          &st);
      for (int p = 0; p < 500; ++p) ASSERT_EQ(st.done[p].load(), 1) << "part " << p;
      run_crew(
          crew, [](void* c, int m) { static_cast<step*>(c)->everyone[m].fetch_add(1); }, &st);
      for (int m = 0; m < crew.size; ++m) ASSERT_EQ(st.everyone[m].load(), 1) << "member " << m;
    }
    end_crew(crew);
  }
}

TEST(SortCrew, EveryMemberRunsEveryStep) {
  sort_crew crew;
  start_crew(crew, 4);
  ASSERT_GE(crew.size, 1);
  std::atomic<int> runs[sort_crew::max_size] = {};
  for (int step = 0; step < 100; ++step)
    run_crew(
        crew, [](void* c, int m) { static_cast<std::atomic<int>*>(c)[m].fetch_add(1); }, runs);
  for (int m = 0; m < crew.size; ++m) EXPECT_EQ(runs[m].load(), 100) << "member " << m;
  end_crew(crew);
}
