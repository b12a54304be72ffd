// One run of Morlaxen from the command line to the fatal exit. Never returns.
#pragma once
#include <cstdint>
#include <cstdio>

[[noreturn]] void run_morlaxen(int argc, char** argv);

// Measures the stream again and ends the run (" Error while reading %s\n",
// return code 15, a created patch file deleted) when its size is no longer
// the `loaded` one; the stream is left at its start.
void remeasure(FILE* stream, int32_t loaded, const char* name);

struct run_state;
// The first of 409600, 204800, ..., 25 and 12 bytes that can be had.
void allocate_io_buffer(run_state& run);

// The largest patchsize the new entry may have: the patch file must stay
// below 2 GiB, since its sizes and offsets are signed 32-bit.
int32_t entry_limit(const run_state& run);
// "\nFile %s is too large.\n" for the patch file, then a failure of the
// writing phase (a created file removed, an appended one left as it was).
[[noreturn]] void entry_too_large(const run_state& run);
