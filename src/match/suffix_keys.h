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
// Its part for the one-byte starts; stretch_of_key below is the whole.
key_stretch stretch_by_byte(const suffix_table& t, const uint8_t* data, uint8_t b0, uint8_t b1);

// Inline, as every search begins here.
inline key_stretch stretch_of_key(const suffix_table& t, const uint8_t* data, uint8_t b0,
                                  uint8_t b1) {
  if (t.count < two_byte_keys_from) return stretch_by_byte(t, data, b0, b1);
  // The one-byte suffix sorts just before the keys that begin with its byte.
  const uint32_t key = uint32_t(b0) << 8 | b1;
  const int32_t shift = t.last_byte >= 0 && t.last_byte <= b0 ? 1 : 0;
  return {t.key_start[key] + shift, t.key_start[key + 1] + shift};
}
