// The bytes the library works on, held whole: a descriptor's content, or a
// copy of a caller's buffer. Each buffer is one byte longer than its data,
// and that byte is zero, since the finders read the two-byte key of a
// file's last position. Memory comes from the allocation seam, so that
// tests can refuse it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/morlaxen.h"

struct whole_file {
  uint8_t* data = nullptr;  // size + 1 bytes; null only before loading
  size_t size = 0;
  whole_file() = default;
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;
  ~whole_file();
};

// The largest file the format describes: its sizes are signed 32-bit.
inline constexpr size_t largest_file = 0x7FFFFFFF;

// A regular file from its start, anything else (a pipe, a socket) from where
// it stands to its end. MLX_E_ARGUMENT for a descriptor that is not open,
// MLX_E_TOO_LARGE from largest_file on.
mlx_status load_descriptor(int fd, whole_file& out);
// A copy of `size` bytes at `data` (which may be null when size is 0).
mlx_status copy_bytes(const void* data, size_t size, whole_file& out);
