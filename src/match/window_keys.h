// A summary of the byte strings that start in one window of the old file,
// kept from one search to the next while the window stays, so that a search
// whose first bytes start nowhere in the window is answered by a lookup.
// The answer "absent" is always true; "maybe" may be wrong, and is also the
// answer whenever the summary cannot be had (no memory, a short width).
#pragma once
#include <cstdint>

#include "run_state/coding_pass.h"

// Whether some p in [lo, hi) may have old[p, p + width) equal to key[0,
// width). Needs hi + width <= old_size, and width bytes at key; widths
// outside 7 to 16 get "maybe". A width of 7 reads 8 bytes (each buffer is
// one byte longer than its file). `search_cost` is what a search costs in
// looks at one position, which bounds what a move of the window may cost. `memo`
// tells which pass asks: what was built for another pass is not trusted.
bool window_may_hold(const uint8_t* old, int32_t old_size, int32_t lo, int32_t hi, int32_t width,
                     const uint8_t* key, int64_t search_cost, finder_memo& memo);
