// Quick mode's window of the old file as a table of its starts' first
// bytes, for the literal runs. A literal run asks about one window at every
// position; the table tells, for the new file's bytes there, that no start
// of the window agrees with them, and so for a whole stretch of positions at
// one look each, without a scan of the window.
//
// The table holds, per hash value of a start's key (its first 1 to 8
// bytes), the last start entered with that value. The cursor only moves
// forward within a pass, so the window [from, to) only moves forward: the
// starts entering it are added in order, and those that left it need no
// removal, since their entries lie below `from`. A value is taken by the
// window exactly when its entry is at least `from`. Entries count from
// `base` (0: none), so that 16 bits hold them; the table begins anew once
// the window has moved that far. Plain data, kept by the coding pass and
// keyed by the old file and the key width; the files do not change during a
// pass, so a copy of it stays correct.
//
// At most a window's 254 starts are taken at once, so a table of 2^bits
// values answers "maybe" by chance at about 254 / 2^bits of the positions;
// each such answer costs one search. An old file below
// quick_window_small_from uses the first 2^quick_window_small_bits values
// alone (6% by chance, in a pass of milliseconds), and the rest of the table
// is never touched.
#pragma once
#include <cstdint>

inline constexpr int32_t quick_window_hash_bits = 15;
inline constexpr int32_t quick_window_small_bits = 12;
inline constexpr int32_t quick_window_small_from = 1 << 20;

struct quick_window {
  const uint8_t* old = nullptr;  // null: nothing entered
  int32_t old_size = 0;
  int32_t width = 0;  // bytes that key a start, 1 to 8
  int32_t bits = 0;   // of the hash values in use, by old_size
  int32_t from = 0;   // the window's starts are [from, to)
  int32_t to = 0;     // every start from `base` up to `to` is entered
  int32_t base = 0;
  uint16_t last[1 << quick_window_hash_bits];  // per hash value: 1 + start - base, or 0
};

// Makes the table tell about the starts [from, to) of `old` keyed by
// `width` bytes: a window further on adds the starts that entered it, any
// other begins anew. Needs 1 <= width <= 8 and 8 bytes readable from every
// start.
void quick_window_cover(quick_window& w, const uint8_t* old, int32_t old_size, int32_t width,
                        int32_t from, int32_t to);

// The first position in [from, end) where some start of the window may agree
// with the new file's `width` bytes, or `end`: before it, none agrees. Reads
// the new file only within it; needs end + width <= new_size + 1.
int32_t quick_window_first_maybe(const quick_window& w, const uint8_t* new_data, int32_t new_size,
                                 int32_t from, int32_t end);
