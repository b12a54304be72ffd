// AUTO with its passes side by side on `workers` threads (at least 2, at
// most one a pass), printing and ending exactly as the sequential optimizer.
//
// Only this function's own thread prints, opens temporary files and ends
// the run; the workers code and report through a slot per pass. Every pass
// codes its stream into memory, remembering the state at each start of a
// command where its percentage changes. The console follows the passes in
// their order: a pass's line, its percentages as they come (at once for a
// pass that finished before its turn), its size. A pass that becomes the
// best gets its temporary file as in the sequential optimizer; a pass that
// loses is never written, and its memory goes as soon as it is known to lose.
// The kept pass's bytes go from memory to the patch file. Only a pass that
// let its bytes go (each pass may hold its share of a limit, and a pass
// drops its bytes once it grows past a finished pass) is coded once
// more when it is kept, stretch by stretch from its checkpoints on the idle
// workers into its temporary file, each stretch written at its own offset.
// Passes after an early stop, and the second coding of a pass that lost,
// are cancelled and leave nothing behind.
#pragma once
#include <cstdint>

#include "morlaxen/auto_passes.h"
#include "morlaxen/run_state.h"

auto_result auto_optimize_parallel(run_state& run, int workers);

// The bytes the passes may keep in memory in all, each its share; 0, as the
// program leaves it, for the larger of 16 MiB and a quarter of the new
// file's size. Tests set a small limit to have the kept pass coded again.
int64_t& kept_stream_limit();
