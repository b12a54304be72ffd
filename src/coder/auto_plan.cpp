/*
 * Fills the caller's array mode by mode, twelve passes when deep, exactly its capacity.
 */
#include "coder/auto_plan.h"

#include <initializer_list>

int plan_auto_passes(bool deep, auto_pass (&passes)[max_auto_passes]) {
  int count = 0;
  for (coding_mode m : {mode_1, mode_2, mode_3, mode_4})
    for (int32_t v = deep ? -1 : 0; v <= (deep ? 1 : 0); ++v) passes[count++] = auto_pass{m, v};
  return count;
}
