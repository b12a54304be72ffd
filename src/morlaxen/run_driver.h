// One run of Morlaxen from the command line to end_run. Never returns.
#pragma once
#include <cstdint>
#include <cstdio>

#include "shell/load_failure.h"

[[noreturn]] void run_morlaxen(int argc, char** argv);

// Prints why `name` could not be loaded (shell/load_failure.h), also on
// standard error with the system's reason for `error` (the errno of the call
// that failed), and ends the run with that failure's return code (a patch
// file the run created removed); `writing`: in the writing phase, where that
// removal is told.
[[noreturn]] void load_failed(load_status status, const char* name, bool writing = false,
                              int error = 0);

// Measures the stream again: read_error when its size is no longer the
// `loaded` one (the run then ends with " Error while reading %s\n", a created
// patch file deleted); the stream is left at its start.
load_status remeasure(FILE* stream, int32_t loaded);

struct run_state;
// The first of 409600, 204800, ..., 25 and 12 bytes that can be had; false
// when none can (the run then ends with "Not enough memory").
bool allocate_io_buffer(run_state& run);

// Opens the patch file under its lock into run.patch_file (null when it
// cannot be opened). An absent one is created first, on its own, so that
// the run knows it for its own (run.created_patch): the one patch file a
// failed run removes.
void open_patch_file(run_state& run);
