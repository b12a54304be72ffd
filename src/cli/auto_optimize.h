// AUTO: codes the new file with MODE 1 to 4 (with DEEP each with VARY -1, 0
// and +1) into temporary files, keeps the strictly smallest pass (the earlier
// on a tie) and appends its delta stream to the patch file.
#pragma once
#include <cstdint>

#include "run_state/run_state.h"

struct auto_result {
  int32_t type = 0;
  int32_t patchsize = 0;
  uint32_t blocks = 0;
};

auto_result auto_optimize(run_state& run);

// Appends the first best.patchsize - 20 bytes of best.stream to the patch file
// in chunks of io_buffer_size; a short read or write ends the run.
void copy_kept_stream(run_state& run, const coder_result& best);
