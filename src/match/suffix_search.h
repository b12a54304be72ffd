// The places of one file that share the most bytes with a pattern, longest
// first. The suffixes that share the pattern's key are one stretch of the
// sorted table (match/suffix_keys); the pattern's place among them is found by
// binary search, and from there the common length can only fall on either
// side, so taking the longer side each time yields the places in order of
// falling common length.
#pragma once
#include <cstdint>

#include "match/position_index.h"

struct suffix_search {
  const uint8_t* data = nullptr;  // the file; suffixes end at `size`
  int32_t size = 0;
  const int32_t* sorted = nullptr;
  const uint8_t* pattern = nullptr;
  int32_t pattern_length = 0;
  int32_t first = 0, end = 0;                   // the stretch of the pattern's key
  int32_t known = 2;                            // bytes that every suffix in it shares
  const uint8_t* common = nullptr;              // the table's common lengths, once filled
  int32_t left = -1, right = 0;                 // next entry to take on either side
  int32_t left_length = -1, right_length = -1;  // their common lengths, -1: none left
};

// Places the search on the pattern (at least 3 bytes); `pattern_length`
// bounds every common length.
void begin_suffix_search(suffix_search& s, const suffix_table& t, const uint8_t* data, int32_t size,
                         const uint8_t* pattern, int32_t pattern_length);

// The common length of the next place that take_run yields; -1 when every
// place of the stretch has been taken.
inline int32_t next_length(const suffix_search& s) {
  return s.left_length > s.right_length ? s.left_length : s.right_length;
}

// Takes, from the side whose next place has the longer common length, every
// place of that common length: the table entries [from, to), all of
// `length`. The common length falls outward on either side, so the run is
// found by doubling steps and a binary search, without measuring each
// place; once the table's common lengths are filled, a place's length is
// the smaller of its neighbour's and the two's common length, so a short
// run costs no read of the file.
void take_run(suffix_search& s, int32_t& from, int32_t& to, int32_t& length);
