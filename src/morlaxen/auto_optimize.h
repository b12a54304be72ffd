// AUTO: codes the new file with MODE 1 to 4 (with DEEP each with VARY -1, 0
// and +1), keeps the strictly smallest pass (the earlier on a tie) and
// appends its delta stream, by way of a temporary file, to the patch file.
// Both optimizers print the same console bytes and write the same entry;
// the parallel one runs the passes side by side.
#pragma once
#include <cstdint>
#include <cstdio>

#include "morlaxen/run_state.h"

struct auto_result {
  int32_t type = 0;
  int32_t patchsize = 0;
  uint32_t blocks = 0;
};

// The parallel optimizer on as many threads as the process has cores (at
// most one a pass); the sequential one on a single core.
auto_result auto_optimize(run_state& run);

// One pass after the other, each coding into a temporary file of its own,
// of which at most two are open: the best pass's and the current one's.
auto_result auto_optimize_sequential(run_state& run);

// The cores this process may run on (at least 1).
int usable_cores();

// Appends the first patchsize - 20 bytes of `stream` to the patch file in
// chunks of io_buffer_size; a short read or write ends the run.
void copy_kept_stream(run_state& run, FILE* stream, int32_t patchsize);
