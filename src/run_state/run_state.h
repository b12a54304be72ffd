// The state of one run of Morlaxen: everything that lives from the command
// line to the fatal exit. There is one instance, owned by the run; fatal_exit
// releases whatever of it is allocated or open.
#pragma once
#include <cstdint>
#include <cstdio>

#include "run_state/coding_pass.h"
#include "run_state/position_index.h"
#include "run_state/settings.h"

struct run_state {
  settings set;

  uint8_t* arg_used = nullptr;  // one byte per argument, 1 once consumed

  FILE* old_file = nullptr;
  FILE* new_file = nullptr;
  FILE* patch_file = nullptr;

  uint8_t* old_buf = nullptr;
  uint8_t* new_buf = nullptr;
  uint8_t* patch_buf = nullptr;  // only when the patch file held data
  int32_t old_size = 0;
  int32_t new_size = 0;
  int32_t patch_size = 0;  // size of the patch file when the run began; 0: this run creates it

  uint8_t* io_buffer = nullptr;
  uint32_t io_buffer_size = 0;

  position_index index;

  // Known to the fatal exit from the moment the patch file is being opened.
  const char* patch_name = nullptr;

  // Container values of the entry being added.
  uint32_t old_crc = 0;          // 0: not computed yet
  uint32_t file_count = 0;       // the count to be written
  int32_t entry_pos = 0;         // where the new entry begins
  bool appending = false;        // writing to a patch file that already held data has begun
  uint8_t saved_words[8] = {};   // bytes 4 to 11 of that file before the run

  // Values of the entry that finish_entry writes.
  int32_t entry_type = 0;
  coder_result result;

  coding_pass pass;
};

run_state& the_run();

// The read-only view of the loaded files that coders and finders work on.
pass_input make_pass_input(const run_state& run);
