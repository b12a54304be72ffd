// The ways an entry can be coded. MODE 1 to 4 write delta stream types 1 to
// 4 with the exact finders; quick mode writes type 3 from its window table;
// AUTO codes with several modes and keeps the smallest entry.
#pragma once
#include <cstdint>

enum coding_mode : int32_t {
  mode_auto = 0,
  mode_1 = 1,
  mode_2 = 2,
  mode_3 = 3,  // the type whose finder follows chains instead of the suffix table
  mode_4 = 4,
  mode_quick = 5,
};

// The delta stream type an entry of `mode` is written in (not for AUTO).
inline int32_t stream_type_of(coding_mode mode) { return mode == mode_quick ? 3 : int32_t(mode); }
