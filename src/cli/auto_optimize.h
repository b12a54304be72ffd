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
