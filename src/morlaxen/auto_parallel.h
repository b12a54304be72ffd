// AUTO with its passes side by side on `workers` threads (at least 2, at
// most one a pass), printing and ending exactly as the sequential optimizer.
//
// Only this function's own thread prints, opens temporary files and ends
// the run; the workers code and report through a slot per pass. Every pass
// only counts its bytes, remembering the state at each start of a command
// where its percentage changes. The console follows the passes in their
// order: a pass's line, its percentages as they come (at once for a pass
// that finished before its turn), its size. A pass that becomes the best
// gets its temporary file as in the sequential optimizer and is coded once
// more into it, stretch by stretch from its checkpoints on the idle
// workers, each stretch written at its own offset; a pass that loses is
// never written. So at most two temporary files are open, and only the best
// holds a stream. Passes after an early stop, and the second coding of a
// pass that lost, are cancelled and leave nothing behind.
#pragma once
#include "morlaxen/auto_passes.h"
#include "morlaxen/run_state.h"

auto_result auto_optimize_parallel(run_state& run, int workers);
