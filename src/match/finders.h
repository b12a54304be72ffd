// The match finders. Each looks for a copy of the bytes at pass.new_pos; on
// success it fills pass.m (and pass.cache) and returns true. Each gives the
// answer of the plain walk of its candidates (tests/support holds those
// walks), only faster: find_match reads the places by falling common length
// from the sorted suffixes once they are published (the proof heads
// find_match.cpp), serves long copies from the block table while they are
// sorted, and walks the file with candidate_walk otherwise.
#pragma once
#include <cstdint>

#include "match/coding_pass.h"

// MODE 1, 2 and 4: every occurrence of the two bytes in the old file, then in
// the patch file, valued by length minus the type's copy cost.
bool find_match(const pass_input& in, coding_pass& pass, int32_t type);
// MODE 3: the window the type 3 copy can address, old file only.
bool find_match_mode3(const pass_input& in, coding_pass& pass);
// Quick mode: 254 positions forward from old_cursor, longest wins.
bool find_match_quick(const pass_input& in, coding_pass& pass);
// The end of the stretch from pass.new_pos on (pass.new_pos when there is
// none) where find_match_quick finds nothing: there it answers no and
// changes nothing, so a caller may skip those questions. It brings the
// pass's window table up to the cursor, which changes no answer.
int32_t quick_known_misses(const pass_input& in, coding_pass& pass);
