// When the copy at old_cursor is the walk's answer without a look at any
// other candidate: it runs to the end of the pattern (the maximum length
// or the rest of the new data), and the position classes of both files
// show that no other candidate can gain more, none before it as much, and
// none before it can end the walk at the maximum length. Then no index is
// needed for the search: identical files, and a new file that the old one
// begins with, are coded without sorting anything.
#pragma once
#include <cstdint>

#include "match/candidate_walk.h"
#include "match/copy_cost.h"
#include "match/match.h"

// True with the copy in `m` (its cost that of the walk's model) when the
// walk of the old file, then of `patch` (null when the search has no
// patch-file candidates), would end with the candidate at old_cursor
// `cursor`, which lies in `old_file`; whether min_gain accepts it is the
// caller's to ask.
bool cursor_copy_wins(const file_view& old_file, const file_view* patch, const new_view& wanted,
                      cost_kind old_kind, cost_kind patch_kind, int32_t cursor, int32_t max_length,
                      match& m);
