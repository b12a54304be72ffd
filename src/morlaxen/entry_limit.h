// How large the new entry may grow, for the driver's coder and AUTO's alike.
#pragma once
#include <cstdint>

struct run_state;

// The largest patchsize the new entry may have: the patch file must stay
// below 2 GiB, since its sizes and offsets are signed 32-bit.
int32_t entry_limit(const run_state& run);
// "\nFile %s is too large.\n" for the patch file, then a failure of the
// writing phase (a created file removed, an appended one left as it was).
[[noreturn]] void entry_too_large(const run_state& run);
