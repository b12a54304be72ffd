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
