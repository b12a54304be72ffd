// Where a file holds long strings, known long before its suffixes are
// sorted: the hash of the block_length bytes at every block_step-th indexed
// position, and for each hash value the positions of its blocks in
// ascending order. A place whose common length with the new data is at
// least block_need covers the whole block at its first such position, at
// an offset below block_step from the place, and every later block that
// its length reaches, each a block_step further on. So looking up, for
// every offset below block_step, one block of the new data that such a
// place would cover hands over every such place, among shorter places and
// blocks whose hash only collides.
//
// It exists for the time the suffixes are sorted: a search whose floor asks
// for block_need bytes or more is answered from it, so a nearly identical
// pair is coded before its sort would end, where each long copy would
// otherwise walk the whole file for its key.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "match/position_index.h"

inline constexpr int32_t block_step = 64;
inline constexpr int32_t block_length = 32;
inline constexpr int32_t block_need = block_step - 1 + block_length;

// The hash width for `count` indexed bytes: about one hash value for each
// block, 8 to 24 bits; 0 when the file holds no block.
int32_t block_table_bits(int32_t count);

// The int32 entries the table of that width takes: heads and positions.
size_t block_table_entries(int32_t bits, int32_t count);

// Lays the table of that width out in `memory` (block_table_entries ints).
void place_block_table(block_table& b, int32_t* memory, int32_t bits);

// Fills the table from the indexed bytes data[first, first + count), whose
// positions it holds as file offsets. Returns false, the table unfinished,
// when `cancel` was set.
bool fill_block_table(block_table& b, const uint8_t* data, int32_t first, int32_t count,
                      const std::atomic<bool>* cancel = nullptr);

// Whether the table is complete; the finders ask before each search.
inline bool blocks_ready(const block_table& b) {
  return b.bits > 0 &&
         std::atomic_ref<bool>(const_cast<bool&>(b.done)).load(std::memory_order_acquire);
}

// The positions of the blocks whose hash is that of the block_length bytes
// at `p`.
struct block_bucket {
  const int32_t* begin;
  const int32_t* end;
};
block_bucket blocks_like(const block_table& b, const uint8_t* p);
