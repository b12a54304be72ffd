// Quick mode's window of the old file with its start positions chained by
// their first bytes, for the long literal runs. While the cursor stays, every
// search of a run asks about the same window: once chained, the window tells
// for a whole stretch of new-file positions ahead, one look at a bucket each,
// that no start agrees with them, and those searches end at once. Plain
// data, kept by the coding pass; a copy of it stays correct.
#pragma once
#include <cstdint>

#include "match/window_bits.h"

struct quick_window {
  const uint8_t* old = nullptr;  // the file of the window; null before the first search
  int32_t cursor = -1;
  int32_t count = 0;     // starts [cursor, cursor + count)
  int32_t width = 0;     // bytes that key a start, 1 to 8
  int32_t searches = 0;  // of this window so far
  bool chained = false;
  // No start agrees with the new file at the positions [none_from, none_to).
  const uint8_t* new_data = nullptr;
  int32_t none_from = 0, none_to = 0;
  uint8_t head[1024];  // per bucket: its lowest start, or none
  uint8_t next[256];   // per start: the next higher one in its bucket, or none
};

// Counts one more search of the window [cursor, cursor + count) of `old`
// with keys of `width` bytes, and chains the window once it has been asked
// often enough to repay the cost. True when it is chained. Needs
// count <= 255, 1 <= width <= 8 and 8 bytes readable from every start.
bool quick_window_ready(quick_window& w, const uint8_t* old, int32_t cursor, int32_t count,
                        int32_t width);

// For a chained window: whether no start's first `width` bytes equal those
// of the new file at new_pos. Looks ahead and remembers how far that holds,
// so that the next positions are answered without a look. Reads the new
// file only where 8 bytes remain; needs new_pos + width <= new_size.
bool quick_window_none_agree(quick_window& w, const uint8_t* new_data, int32_t new_size,
                             int32_t new_pos);

// For a chained window, the same bits as agreeing_starts: the starts whose
// first `width` bytes equal want[0, width). Reads want[0, min(8, readable)),
// needs readable >= width.
window_bits quick_window_starts(const quick_window& w, const uint8_t* want, int32_t readable);
