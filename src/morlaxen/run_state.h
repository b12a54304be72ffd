// The state of one run of Morlaxen: everything that lives from the command
// line to end_run. There is one instance, owned by the run; end_run
// releases whatever of it is allocated or open.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/file_identity.h"
#include "files/replacement.h"
#include "match/coding_inputs.h"
#include "match/coding_pass.h"
#include "match/position_index.h"
#include "morlaxen/settings.h"
#include "patchfile/container.h"

struct run_state {
  run_settings settings;

  uint8_t* arg_used = nullptr;  // one byte per argument, 1 once consumed

  FILE* old_file = nullptr;
  FILE* new_file = nullptr;
  // The stream the new content of the patch file is written through: the
  // patch file as opened until the writing phase, then the temporary file
  // of `result` (the opened file stays in patch_loaded).
  FILE* patch_file = nullptr;
  FILE* patch_loaded = nullptr;

  uint8_t* old_buf = nullptr;
  uint8_t* new_buf = nullptr;
  uint8_t* patch_buf = nullptr;  // only when the patch file held data
  int32_t old_size = 0;
  int32_t new_size = 0;
  int32_t patch_size = 0;  // size of the patch file when the run began; 0: a new one is written
  // The CRCs of the loaded old and new bytes, taken while they were fresh
  // in the cache, once loaded_crcs_known.
  bool loaded_crcs_known = false;
  uint32_t old_loaded_crc = 0, new_loaded_crc = 0;

  uint8_t* io_buffer = nullptr;
  uint32_t io_buffer_size = 0;

  position_index index;

  // Known to end_run from the moment the patch file is being opened.
  const char* patch_name = nullptr;
  // The file that name leads to (symbolic links resolved), once it is open.
  std::string patch_target;

  // How the three files stood once loaded: the patch file must still be
  // that file when its new version takes its name, and the inputs must
  // still be what was coded.
  file_stamp patch_stamp, old_stamp, new_stamp;
  // The new version of the patch file, from the start of the writing phase.
  replacement result_file;
  // Writing a new version of a file that was there before the run has begun.
  bool replacing_existing = false;
  // This run created the patch file (absent before), which still showed
  // `created_stamp` when it was opened: the only patch file a run removes.
  bool created_patch = false;
  file_stamp created_stamp;

  // The container values of the entry being added (old_crc, file_count,
  // entry_pos, and the type, patchsize and blocks that finish_entry writes);
  // its streams and buffers are the run's, handed to each step anew.
  entry_context entry;
  coder_result result;

  coding_pass pass;
};

run_state& the_run();

// The loaded files, as the index and the passes are set up from them.
coding_files files_of(const run_state& run);

// The read-only view of the loaded files that coders and finders work on.
pass_input make_pass_input(const run_state& run);
