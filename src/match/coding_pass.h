// What one coding pass reads (pass_input, never changed by the pass) and what
// it moves (coding_pass). Coders and finders take both by reference, so a
// finder can be run on two buffers alone and passes could run side by side.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"
#include "format/container_layout.h"
#include "match/finder_memo.h"
#include "match/match.h"
#include "match/position_index.h"
#include "match/quick_window.h"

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

struct coding_pass {
  int32_t new_pos = 0;
  int32_t old_cursor = 0;
  match m;
  match_cache cache;
  finder_memo memo;
  quick_window quick;  // quick mode's chained window
  int32_t min_gain = default_min_gain;
  int32_t min_block = default_min_block;
  // While the old file's suffixes are sorted, a search that needs them waits
  // for them; asked every millisecond of that wait, true ends it, and the
  // search walks the file instead (same answer). Null: wait to the end.
  bool (*stop_waiting)(void* context) = nullptr;
  void* stop_context = nullptr;
};

// What a coder returns about its pass.
struct coder_result {
  int32_t patchsize = entry_fixed_patchsize;  // plus every byte the coder wrote
  uint32_t blocks = 0;                        // commands written
  int32_t no_literal = 0;                     // set by code_mode1 alone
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
