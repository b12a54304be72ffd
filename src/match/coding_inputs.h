// The one setting-up of what a coding reads, for the program, the library
// and the tree patch alike: the index asked for the loaded files (when the
// suffixes are sorted beside the passes, from which size of a file they get
// the aids to their search) and the pass input over the files and that
// index. So every caller indexes and codes a pair exactly alike, and gives
// the same bytes.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"
#include "match/coding_pass.h"
#include "match/index.h"
#include "match/position_index.h"

// The loaded files: each buffer one byte longer than its file, that byte
// zero; no patch file data (null) when the patch file is new or empty.
struct coding_files {
  const uint8_t* old_data = nullptr;
  int32_t old_size = 0;
  const uint8_t* new_data = nullptr;
  int32_t new_size = 0;
  const uint8_t* patch_data = nullptr;
  int32_t patch_size = 0;  // taken as 0 without patch_data
};

// What build_index is given for a run of `mode` on the files.
index_input index_input_for(coding_mode mode, const coding_files& files);

// What every pass of the run reads: the files and their index (no trace,
// no names: the program adds its own).
pass_input pass_input_for(const coding_files& files, const position_index* index);
