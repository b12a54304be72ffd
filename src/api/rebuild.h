// Applying one entry as Quorin does: the patch file checked, the entry of
// the old file found by its size and CRC (or the old file found to be the
// new file of an entry already), its stream measured, then rebuilt into the
// caller's output, which sees every byte in order, and checked against the
// entry's CRC. The output may be a buffer, a descriptor, or nothing at all
// (a check).
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/context.h"

struct rebuild_output {
  // Called once the new file's size is known, before any byte; false when
  // there is no room for it (MLX_E_NO_MEMORY).
  bool (*reserve)(void* context, size_t size) = nullptr;
  // Each stretch of the new file in order; false when it could not be taken
  // (the call then ends with MLX_E_WRITE).
  bool (*take)(void* context, const uint8_t* data, size_t size) = nullptr;
  // After the last byte; false as `take`.
  bool (*close)(void* context) = nullptr;
  void* context = nullptr;
};

// Returns the status with its text recorded; `found` (may be null) gets the
// entry applied, or for MLX_ALREADY_NEW the entry whose new file it is.
mlx_status rebuild_for(mlx_context& ctx, const uint8_t* patch, size_t patch_size,
                       const uint8_t* old_data, size_t old_size, const rebuild_output& out,
                       mlx_entry* found);
