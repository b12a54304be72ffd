// The settings of one run, as the command line gives them.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"

struct settings {
  coding_mode mode = mode_quick;
  bool deep = false;
  bool verbose = false;
  bool trace = false;  // VERBOSE without AUTO: one line per command
  int32_t min_gain = 3;
  int32_t min_block = 10;
  const char* old_name = nullptr;
  const char* new_name = nullptr;
  const char* patch_name = nullptr;
};
