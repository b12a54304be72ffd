// Where the suffixes of each two-byte key lie in a sorted table. A table of
// many suffixes keeps the start of every two-byte key (65537 counts, 256
// KiB); a smaller one, for which that would be a large part of its memory,
// keeps the start of every byte value (257 counts) and finds the second
// byte by binary search within its stretch. Either answers the same.
#pragma once
#include <cstdint>

#include "run_state/position_index.h"

// Tables of fewer suffixes than this keep the one-byte starts.
inline constexpr int32_t two_byte_keys_from = 1 << 20;

// The entries of the key table for a table of `count` suffixes.
int32_t key_table_size(int32_t count);

// Fills t.key_start (key_table_size(t.count) entries) and t.last_byte from
// the bytes of the table, data[first, first + t.count).
void count_keys(suffix_table& t, const uint8_t* data, int32_t first);

// The entries [first, end) of the suffixes whose first two bytes are b0 b1;
// the one-byte suffix is not among them.
struct key_stretch {
  int32_t first = 0;
  int32_t end = 0;
};
key_stretch stretch_of_key(const suffix_table& t, const uint8_t* data, uint8_t b0, uint8_t b1);
