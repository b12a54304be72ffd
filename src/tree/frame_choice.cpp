/*
 * Samples a file's content as hashes, records which candidates hold them, and ranks the candidates
 * by how many they share with another file. Add every candidate, then seal, then query: the lookup
 * is a binary search over sorted pairs.
 */
#include "tree/frame_choice.h"

#include <algorithm>
#include <array>

// The same seed gives the same table, and prints can be compared only when made with the same
// table.
std::array<uint64_t, 256> gear_table(uint64_t seed) {
  std::array<uint64_t, 256> g{};
  uint64_t x = seed;
  for (uint64_t& v : g) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = z ^ (z >> 31);
  }
  return g;
}

std::vector<uint64_t> fine_prints(const uint8_t* data, size_t size) {
  static const std::array<uint64_t, 256> gear = gear_table(0x2545F4914F6CDD1Dull);
  std::vector<uint64_t> out;
  uint64_t h = 0;
  // Shifted by two a byte, the hash holds the last 32 bytes; its top bits
  // (which all of them move) pick about one position in 32.
  for (size_t i = 0; i < size; ++i) {
    h = (h << 2) + gear[data[i]];
    // The top five bits must be zero, which is the one in 32; inputs of 32 bytes or fewer give no
    // prints.
    if (i >= 32 && (h >> 59) == 0) out.push_back(h);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

uint32_t print_index::add(const std::vector<uint64_t>& prints) {
  for (uint64_t p : prints) owners.emplace_back(p, count);
  return count++;
}

void print_index::seal() { std::sort(owners.begin(), owners.end()); }

std::vector<uint32_t> shared_prints(const print_index& index, const std::vector<uint64_t>& mine,
                                    uint32_t below) {
  std::vector<uint32_t> shared(below, 0);
  for (uint64_t p : mine) {
    // Number 0 makes this pair sort no later than any owner of p. The scan then stops at a 17th
    // owner, so a print with 16 owners still counts and one with 17 is skipped.
    const auto first = std::lower_bound(index.owners.begin(), index.owners.end(),
                                        std::pair<uint64_t, uint32_t>(p, 0));
    auto last = first;
    while (last != index.owners.end() && last->first == p && last - first <= 16) ++last;
    if (last - first > 16) continue;
    for (auto it = first; it != last; ++it)
      if (it->second < below) ++shared[it->second];
  }
  return shared;
}

std::vector<uint32_t> most_shared(const std::vector<uint32_t>& shared, size_t mine, size_t most) {
  std::vector<uint32_t> order;
  // With 100 prints in `mine`, 5 shared are enough and 4 are not.
  for (uint32_t k = 0; k < shared.size(); ++k)
    if (shared[k] > 0 && size_t(shared[k]) * 20 >= mine) order.push_back(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return shared[x] > shared[y]; });
  if (order.size() > most) order.resize(most);
  return order;
}
