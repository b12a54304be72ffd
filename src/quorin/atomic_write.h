// Replacing a file so that it is either untouched or wholly the new content:
// the data goes to a temporary file in the target's folder, is flushed and
// synced, and is renamed over the target. On any failure, and on SIGINT,
// SIGTERM or SIGHUP while it runs, the temporary file is removed.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Writes `size` bytes to `target` with the permission bits `mode`.
bool write_atomically(const char* target, const uint8_t* data, size_t size, mode_t mode);
