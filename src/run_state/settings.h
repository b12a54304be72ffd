// The settings of one run, as the command line gives them.
#pragma once
#include <cstdint>

inline constexpr int32_t mode_auto = 0;
inline constexpr int32_t mode_quick = 5;

struct settings {
  int32_t mode = mode_quick;  // 0 AUTO, 1 to 4 MODE n, 5 quick mode
  bool deep = false;
  bool verbose = false;
  bool trace = false;  // VERBOSE without AUTO: one line per command
  int32_t min_gain = 3;
  int32_t min_block = 10;
  const char* old_name = nullptr;
  const char* new_name = nullptr;
  const char* patch_name = nullptr;
};
