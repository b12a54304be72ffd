// AUTO: codes the new file with MODE 1 to 4 (with DEEP each with VARY -1, 0
// and +1), keeps the strictly smallest pass (the earlier on a tie) and
// appends its delta stream, by way of a temporary file, to the patch file.
// Both optimizers print the same console bytes and write the same entry;
// the parallel one runs the passes side by side.
#pragma once
#include <cstdint>
#include <cstdio>

#include "morlaxen/auto_passes.h"
#include "morlaxen/run_state.h"

// The parallel optimizer on as many threads as the process has cores (at
// most one a pass); the sequential one on a single core.
auto_result auto_optimize(run_state& run);

// The cores this process may run on (at least 1).
int usable_cores();
