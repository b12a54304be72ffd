// Hash chains over a stretch of the old file that covers MODE 3's window,
// keyed by each position's first `width` bytes, kept while the window moves
// so that a search visits only the positions that share those bytes.
// A run of one byte value (a position whose `width` bytes are all equal) is
// chained once, at the first such position of the run, with the end of the
// run beside it; the others follow from the run's length.
//
// Why chains and not the position index: the index is not built for MODE 3
// above 2 MiB of old file, and its two-byte lists are long in text. The
// chains belong to one coding pass (finder_memo); without their memory MODE
// 3 walks the window with candidate_walk, to the same answers.
#pragma once
#include <cstdint>

#include "match/finder_memo.h"

struct chain_hit {
  int32_t position = 0;
  int32_t run_end = 0;  // for a run: the end of its bytes; 0 otherwise
};

// Makes the chains cover [lo, hi) of `old`, whose buffer has one byte past
// `old_size`; needs 7 <= width <= 16, lo < hi and hi + width <= old_size.
// False when the memory for them cannot be had: the caller searches
// another way.
bool chain_cover(window_chain_slot& slot, const uint8_t* old, int32_t old_size, int32_t width,
                 int32_t lo, int32_t hi);

// The positions p in [lo, hi) whose first `width` bytes equal key[0, width),
// in ascending order, after chain_cover for that window. When the key is one
// byte value repeated, the hits are the runs that begin in (lo, hi), and a
// run that covers lo appears first as a hit at lo. Returns the count; the
// hits stay valid until the next call.
int32_t chain_hits(window_chain_slot& slot, const uint8_t* key, int32_t lo, int32_t hi,
                   const chain_hit** hits);
