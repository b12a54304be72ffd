// The index of the frames' content prints against its plain counterpart (a
// map from each print to the candidates that hold it): the same counts of
// shared prints for every candidate range, boilerplate left out alike.
#include <gtest/gtest.h>

#include <map>

#include "support/generate.h"
#include "tree/frame_choice.h"

namespace {

std::vector<uint32_t> plain_shared(const std::map<uint64_t, std::vector<uint32_t>>& owners,
                                   const std::vector<uint64_t>& mine, uint32_t below) {
  std::vector<uint32_t> shared(below, 0);
  for (uint64_t p : mine) {
    auto it = owners.find(p);
    if (it == owners.end() || it->second.size() > 16) continue;
    for (uint32_t k : it->second)
      if (k < below) ++shared[k];
  }
  return shared;
}

struct sharing_case {
  const char* name;
  uint32_t candidates;
  uint32_t common;  // prints every candidate holds
  uint32_t pool;    // the other prints are drawn from this many
};

struct print_sharing : ::testing::TestWithParam<sharing_case> {};

TEST_P(print_sharing, counts_as_the_map_of_lists) {
  const sharing_case c = GetParam();
  rng r(c.candidates * 131 + c.pool);
  print_index index;
  std::map<uint64_t, std::vector<uint32_t>> owners;
  std::vector<std::vector<uint64_t>> prints(c.candidates);
  for (uint32_t k = 0; k < c.candidates; ++k) {
    std::vector<uint64_t>& p = prints[k];
    for (uint32_t i = 0; i < c.common; ++i) p.push_back(uint64_t(i) << 40);
    for (uint32_t i = 0, n = 1 + r.below(300); i < n; ++i) p.push_back(1 + r.below(c.pool));
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    EXPECT_EQ(index.add(p), k);
    for (uint64_t x : p) owners[x].push_back(k);
  }
  index.seal();
  for (uint32_t k = 0; k < c.candidates; ++k)
    for (uint32_t below : {0u, k, c.candidates})
      EXPECT_EQ(shared_prints(index, prints[k], below), plain_shared(owners, prints[k], below))
          << "candidate " << k << " below " << below;
  const std::vector<uint64_t> none = {uint64_t(1) << 62, (uint64_t(1) << 62) + 5};
  EXPECT_EQ(shared_prints(index, none, c.candidates), std::vector<uint32_t>(c.candidates, 0));
}

INSTANTIATE_TEST_SUITE_P(frame_choice, print_sharing,
                         ::testing::Values(sharing_case{"One", 1, 3, 1000},
                                           sharing_case{"FewSharingMuch", 5, 0, 200},
                                           sharing_case{"SixteenShareTheBoilerplate", 16, 20, 5000},
                                           sharing_case{"SeventeenLeaveItOut", 17, 20, 5000},
                                           sharing_case{"ManyOverAFewPrints", 60, 2, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
