// The settings of one run, as the command line gives them.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"

struct run_settings {
  coding_mode mode = mode_quick;
  bool deep = false;
  bool verbose = false;
  bool trace = false;  // VERBOSE without AUTO: one line per command
  int32_t min_gain = default_min_gain;
  int32_t min_block = default_min_block;
  const char* old_name = nullptr;
  const char* new_name = nullptr;
  const char* patch_name = nullptr;
};
