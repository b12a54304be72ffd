// The maker's command line: OLD_DIR NEW_DIR OUT with Morlaxen's keywords
// (MODE n, VARY n, AUTO, DEEP, VERBOSE, "?"), anywhere, without regard to
// case. Without MODE or AUTO the entries are coded with MODE 1: quick mode
// never copies from earlier entries, which is most of what a tree gains.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"

struct tree_settings {
  coding_mode mode = mode_1;
  int32_t vary = 0;
  bool deep = false;
  bool verbose = false;
  const char* old_dir = nullptr;
  const char* new_dir = nullptr;
  const char* out_name = nullptr;
};

inline constexpr const char* tree_usage_text =
    "Usage: morlaxen-tree OLD_DIR NEW_DIR OUT [MODE <n> [VARY <n>] | AUTO [DEEP]] [VERBOSE]";

// Ends the process for "?" (0) and for a refused line (5).
tree_settings read_tree_command_line(int argc, char** argv);
