// Quick mode's window of the old file as a bit filter of its starts' first
// bytes, for the long literal runs. While the cursor stays, every search of
// a run asks about the same window; once the filter is made, it tells for a
// whole stretch of new-file positions ahead, one bit each, that no start
// agrees with them, and those searches end at once. Where the bit is set the
// search scans the window as before. Plain data, kept by the coding pass and
// keyed by what it was made from; the files do not change during a pass, so
// a copy of it stays correct.
#pragma once
#include <cstdint>

// What a window is made of: the old file, the pass's min_block and the
// cursor. The finder derives its starts and its key width from them.
struct quick_window_of {
  const uint8_t* old = nullptr;  // null before the first search
  int32_t old_size = 0;
  int32_t min_block = 0;
  int32_t cursor = -1;
  bool operator==(const quick_window_of&) const = default;
};

struct quick_window {
  quick_window_of of;
  int32_t count = 0;     // starts [cursor, cursor + count)
  int32_t width = 0;     // bytes that key a start, 1 to 8
  int32_t searches = 0;  // of this window so far
  bool filtered = false;
  // No start agrees with the new file at the positions [none_from, none_to).
  const uint8_t* new_data = nullptr;
  int32_t new_size = 0;
  int32_t none_from = 0, none_to = 0;
  uint64_t seen[128];  // one bit per hash value of a key: some start has it
};

// Counts one more search of the window `of`, [cursor, cursor + count) with
// keys of `width` bytes, and makes its filter once it has been asked often
// enough to repay the cost. True when the filter is made. Needs
// count <= 256, 1 <= width <= 8 and 8 bytes readable from every start.
bool quick_window_ready(quick_window& w, const quick_window_of& of, int32_t count, int32_t width);

// For a window with its filter: whether the filter rules out every start for
// the new file's bytes at new_pos. Looks ahead and remembers how far that
// holds, so that the next positions are answered without a look. Reads the
// new file only where 8 bytes remain; needs new_pos + width <= new_size.
bool quick_window_none_agree(quick_window& w, const uint8_t* new_data, int32_t new_size,
                             int32_t new_pos);

// Notes that no search with the window `of` can find a start from new_pos
// to the end of the new file: the window is empty, or what remains of the
// new file is too short for any match that could be accepted.
void quick_window_none_to_end(quick_window& w, const quick_window_of& of, const uint8_t* new_data,
                              int32_t new_pos, int32_t new_size);

// Whether the window is `of` and has already told that no start agrees with
// new_data at new_pos: the question of nearly every search in a long literal
// run, so it is answered here, before any other work.
inline bool quick_window_knows_none(const quick_window& w, const quick_window_of& of,
                                    const uint8_t* new_data, int32_t new_size, int32_t new_pos) {
  return new_pos < w.none_to && new_pos >= w.none_from && w.new_data == new_data &&
         w.new_size == new_size && w.of == of;
}
