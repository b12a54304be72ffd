/*
 * Groups a file's sampled blocks by hash with a counting sort, so that blocks of one hash value
 * lie side by side in one array. The width from block_table_bits decides the memory to get and the
 * layout, and must be the same in both before the table is filled. A lookup hashes 32 bytes and
 * takes two neighbouring heads as the ends of its bucket.
 */
#include "match/block_table.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t hash_of(const uint8_t* p, int32_t bits) {
  uint64_t w[4];
  std::memcpy(w, p, sizeof w);
  uint64_t h = w[0] * 0x9E3779B97F4A7C15ull ^ w[1] * 0xC2B2AE3D27D4EB4Full ^
               w[2] * 0x165667B19E3779F9ull ^ w[3] * 0xD6E8FEB86659FD93ull;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  // Keeps the top bits of the product; `bits` must not be 0, since a shift by 64 is undefined.
  return uint32_t(h >> (64 - bits));
}

// Counts only whole blocks: 95 bytes hold one, 96 hold two.
int32_t blocks_in(int32_t count) {
  return count >= block_length ? (count - block_length) / block_step + 1 : 0;
}

}  // namespace

int32_t block_table_bits(int32_t count) {
  const int32_t blocks = blocks_in(count);
  if (blocks == 0) return 0;
  // For 1000 blocks this stops at 9 bits, as 1024 would exceed them.
  int32_t bits = 8;
  while (bits < 24 && (int64_t(1) << (bits + 1)) <= blocks) ++bits;
  return bits;
}

size_t block_table_entries(int32_t bits, int32_t count) {
  if (bits == 0) return 0;
  return (size_t(1) << bits) + 1 + size_t(blocks_in(count));
}

void place_block_table(block_table& b, int32_t* memory, int32_t bits) {
  b.bits = bits;
  b.heads = bits ? memory : nullptr;
  b.positions = bits ? memory + (size_t(1) << bits) + 1 : nullptr;
}

bool fill_block_table(block_table& b, const uint8_t* data, int32_t first, int32_t count,
                      const std::atomic<bool>* cancel) {
  if (b.bits == 0) return true;
  const int32_t blocks = blocks_in(count);
  const size_t values = size_t(1) << b.bits;
  int32_t* heads = b.heads;
  std::fill(heads, heads + values + 1, 0);
  auto cancelled = [&](int32_t k) {
    return (k & 0x3FFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed);
  };
  for (int32_t k = 0; k < blocks; ++k) {
    if (cancelled(k)) return false;
    // Counted one slot up, so the running sum leaves each value's start at its own index.
    ++heads[hash_of(data + first + size_t(k) * block_step, b.bits) + 1];
  }
  for (size_t v = 0; v < values; ++v) heads[v + 1] += heads[v];
  // Each head counts up to the start of the next hash value while its
  // positions go in, and is then moved back to its own start.
  for (int32_t k = 0; k < blocks; ++k) {
    if (cancelled(k)) return false;
    const int32_t at = first + k * block_step;
    b.positions[heads[hash_of(data + at, b.bits)]++] = at;
  }
  // By now heads[v] holds the start of v + 1, so moving all up one slot restores the starts.
  std::memmove(heads + 1, heads, values * sizeof(int32_t));
  heads[0] = 0;
  return true;
}

block_bucket blocks_like(const block_table& b, const uint8_t* p) {
  const uint32_t h = hash_of(p, b.bits);
  return {b.positions + b.heads[h], b.positions + b.heads[h + 1]};
}
