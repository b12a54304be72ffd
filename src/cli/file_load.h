// Loading an input whole, as both programs do before they work on it: the
// ways it can fail, the message each failure prints and the return code it
// ends the run with. Morlaxen loads through streams (run driver), Quorin
// through descriptors (input_file); both tell their failures alike.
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

// The message as a printf format with its line feeds and one %s for the
// file's name (no_memory names none); printing it allocates nothing.
const char* load_failure_format(load_status status);
int load_failure_code(load_status status);
