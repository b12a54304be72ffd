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

// The thresholds a pass starts from; VARY adds the same to both, and AUTO
// DEEP tries each mode with VARY -1, 0 and +1.
inline constexpr int32_t default_min_gain = 3;
inline constexpr int32_t default_min_block = 10;

// The delta stream type an entry of `mode` is written in (not for AUTO).
inline int32_t stream_type_of(coding_mode mode) { return mode == mode_quick ? 3 : int32_t(mode); }
