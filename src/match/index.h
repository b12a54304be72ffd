// Builds the position lists of the old file and of the existing patch file.
// Never ends the run: short of memory it falls back to one-byte lists or to
// none, prints which, and a run without old-file lists becomes MODE 3.
#pragma once
#include <cstdint>

#include "run_state/position_index.h"

void list_append(list_head& head, list_node* nodes, uint32_t link);

struct index_input {
  int32_t mode = 0;  // requested mode; may be changed to 3
  const uint8_t* old_data = nullptr;
  int32_t old_size = 0;
  const uint8_t* patch_data = nullptr;
  int32_t patch_size = 0;  // 0: no existing patch file
  const char* old_name = "";
  const char* patch_name = "";
};

// Fills `index` (tables from seam_calloc) and returns the mode to run with.
int32_t build_index(const index_input& in, position_index& index);
