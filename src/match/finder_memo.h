// What the finders keep about the files from one search to the next within
// a coding pass: the memo that a coding_pass owns, so that passes never share
// it, and the slot of MODE 3's chains inside it.
#pragma once
#include <cstdint>

struct window_chain;

// Holds the MODE 3 chains of one pass (match/window_chain). A copy of a pass
// starts without them, so that two passes never share them.
struct window_chain_slot {
  window_chain* chain = nullptr;
  bool failed = false;  // their memory could not be had in this pass
  window_chain_slot() = default;
  window_chain_slot(const window_chain_slot&) {}
  window_chain_slot& operator=(const window_chain_slot& other) {
    if (this != &other) reset();
    return *this;
  }
  ~window_chain_slot();
  void reset();
};

// What a finder learned about the old or patch file at an earlier position of
// the run: no position r in [from, to) of `data` holds the two bytes of `key`
// at r and r + 1; and how often each byte value occurs in one file, for
// searches without list lengths; MODE 3's chains of the old file; and the
// best candidate of the previous search. The files do not change during a
// run, so this stays true; the finders empty it at new_pos 0, where every
// pass begins, so that a coding_pass may serve other files in a later pass.
struct finder_memo {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  uint32_t key = 0;
  int32_t from = 0;
  int32_t to = 0;
  const uint8_t* counted = nullptr;  // the file of byte_counts, null before the first count
  int32_t counted_size = 0;
  uint32_t byte_counts[256] = {};
  window_chain_slot chain;
  // Whatever min_gain made of it: one position on, its bytes still agree.
  int32_t last_new_pos = -1;
  int32_t last_position = 0;
  int32_t last_length = 0;
  // The first search with the current old_cursor.
  int32_t cursor = -1;
  int32_t cursor_new_pos = 0;
};
