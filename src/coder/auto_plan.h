// AUTO's plan and its rule, shared by the program's optimizers and the
// library: the passes in their order, and which pass is kept. The entry of
// an AUTO run is the first pass of the smallest patchsize.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"

struct auto_pass {
  coding_mode mode = mode_1;
  int32_t vary = 0;  // min_gain 3 + vary, min_block 10 + vary
};

inline constexpr int max_auto_passes = 12;

// MODE 1 to 4, each with VARY -1, 0 and +1 when `deep` is set, else 0 alone.
// Returns the number of passes written to `passes`.
int plan_auto_passes(bool deep, auto_pass (&passes)[max_auto_passes]);

// A pass of `trial` bytes replaces the best so far (0: none yet) only when it
// is strictly smaller, so that of equal sizes the earlier pass stays.
inline bool trial_replaces_best(int32_t best_patchsize, int32_t trial_patchsize) {
  return best_patchsize == 0 || trial_patchsize < best_patchsize;
}

// AUTO ends once the kept pass is a MODE 1 pass that wrote no literal run:
// no later pass can be smaller than one copy of the whole file.
inline bool auto_ends_after(int32_t best_no_literal) { return best_no_literal == 1; }
