// The AUTO optimizer on a single core, and the copy of the kept pass's
// stream that both optimizers end with.
#pragma once
#include <cstdint>
#include <cstdio>

#include "morlaxen/auto_passes.h"
#include "morlaxen/run_state.h"

// One pass after the other, each coding into a temporary file of its own,
// of which at most two are open: the best pass's and the current one's.
auto_result auto_optimize_sequential(run_state& run);

// Appends the first patchsize - entry_fixed_patchsize bytes of `stream` to the patch file in
// chunks of io_buffer_size; a short read or write ends the run.
void copy_kept_stream(run_state& run, FILE* stream, int32_t patchsize);
// The same from the stream's bytes in memory, in the same chunks.
void copy_kept_bytes(run_state& run, const uint8_t* bytes, int32_t patchsize);
