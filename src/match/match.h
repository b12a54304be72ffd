// The copy a finder offers for the current new-file position, and the
// one-entry cache that answers a repeated question at the same position.
#pragma once
#include <cstdint>

struct match {
  int32_t length = 0;    // bytes to copy
  int32_t position = 0;  // in the combined address space: old file, then patch file
  int32_t cost = 0;      // the finder's estimate of the copy command's size
};

struct match_cache {
  int32_t new_pos = -1;  // -1: empty
  match m;
};
