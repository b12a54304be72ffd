// The finders of MODE 1 to 4 as plain walks over the position lists, one
// step after the other as their rules read, with their own cost tables.
// Slow on purpose: the tests hold the shipped finders against them.
#pragma once
#include <cstdint>

#include "match/coding_pass.h"

int32_t reference_old_cost(int32_t type, int32_t length, int32_t position, int32_t cursor);
int32_t reference_patch_cost(int32_t type, int32_t length, int32_t position, int32_t cursor);
int32_t reference_mode3_cost(int32_t length, int32_t position, int32_t cursor);

bool reference_find_match(const pass_input& in, coding_pass& pass, int32_t type);
// The search way follows the index: two-byte lists, else one-byte lists,
// else the linear scan of the window.
bool reference_find_match_mode3(const pass_input& in, coding_pass& pass);
// Quick mode: every start from old_cursor up to the window's end, the
// longest wins, then the length thresholds.
bool reference_find_match_quick(const pass_input& in, coding_pass& pass);

// One search at (`new_pos`, `old_cursor`) by the shipped finder of `type` on
// `in`, its pass `shipped`, and by the plain walk on `plain`, its pass
// `walked`: whether each found, and `same` when both found or both did not
// and what they found has the same length, position and cost.
struct search_pair {
  bool shipped = false, walked = false, same = false;
};
search_pair same_search(const pass_input& in, const pass_input& plain, coding_pass& shipped,
                        coding_pass& walked, int32_t type, int32_t new_pos, int32_t old_cursor);
