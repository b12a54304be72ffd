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
// other than 7 and 8 get "maybe". Eight bytes are read from each position:
// each buffer is one byte longer than its file. `memo`
// tells which pass asks: what was built for another pass is not trusted.
bool window_may_hold(const uint8_t* old, int32_t old_size, int32_t lo, int32_t hi, int32_t width,
                     const uint8_t* key, finder_memo& memo);
