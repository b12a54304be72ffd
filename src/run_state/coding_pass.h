// What one coding pass reads (pass_input, never changed by the pass) and what
// it moves (coding_pass). Coders and finders take both by reference, so a
// finder can be run on two buffers alone and passes could run side by side.
#pragma once
#include <cstdint>

#include "run_state/match.h"
#include "run_state/position_index.h"

struct pass_input {
  const uint8_t* old_data = nullptr;  // each buffer is one byte longer than its file
  int32_t old_size = 0;
  const uint8_t* new_data = nullptr;
  int32_t new_size = 0;
  const uint8_t* patch_data = nullptr;  // the patch file as it stood before the run, or null
  int32_t patch_size = 0;
  const position_index* index = nullptr;  // may be null or hold null tables
  bool trace = false;                     // one console line per command instead of percentages
  const char* old_name = "";
  const char* patch_name = "";
};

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
// searches without list lengths; and MODE 3's chains of the old file. The
// files do not change during a run, so this stays true; the finders empty it
// at new_pos 0, where every pass begins, so that a coding_pass may serve
// other files in a later pass.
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
};

struct coding_pass {
  int32_t new_pos = 0;
  int32_t old_cursor = 0;
  match m;
  match_cache cache;
  finder_memo memo;
  int32_t min_gain = 3;
  int32_t min_block = 10;
};

// What a coder returns about its pass.
struct coder_result {
  int32_t patchsize = 20;  // 20 plus every byte the coder wrote
  uint32_t blocks = 0;     // commands written
  int32_t no_literal = 0;  // set by code_mode1 alone
  // Sizes and offsets in a patch file are signed 32-bit, so the entry must
  // end below 2 GiB: patchsize may not pass this. A coder that would pass it
  // stops at once and sets too_large; what it wrote is then of no use.
  int32_t patchsize_limit = INT32_MAX;
  bool too_large = false;
  // The number of the internal error for a copy whose position the type
  // cannot code; the pass ended after that copy's header.
  const char* position_error = nullptr;
  bool stopped = false;  // the caller asked the pass to end before its last command
};
