// How loading an input whole can end, for both programs' loaders; the shell
// turns each failure into its message and return code.
#pragma once
#include <cstdint>

// The sizes of the format are signed 32-bit: a larger file is too_large.
inline constexpr int64_t largest_loadable = INT32_MAX;

enum class load_status {
  ok,
  cannot_open,  // also a folder that Morlaxen was given as a file
  not_regular,  // refused before it was opened (Quorin)
  too_large,    // 2 GiB or more: the format's sizes are signed 32-bit
  read_error,   // a short read, a failed seek, or a size that changed
  no_memory,    // no buffer for it
};
