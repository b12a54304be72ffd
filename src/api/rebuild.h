// Applying one entry as Quorin does (and Quorin's own rebuild through it): the patch file checked,
// the entry of the old file found by its size and CRC (or the old file found to be the new file of
// an entry already), its stream measured, then rebuilt into the caller's output, which sees every
// byte in order, and checked against the entry's CRC. The output may be a buffer, a descriptor, or
// nothing at all (a check).
#pragma once
#include <cstddef>
#include <cstdint>

#include <string>

#include "api/context.h"
#include "patchfile/container_reader.h"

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

// One entry's stream rebuilt into `out`, as Quorin rebuilds a file: its
// faults found before the output sees a byte, then the CRC checked.
enum class entry_rebuild { ok, bad_stream, crc_mismatch, no_memory, refused, stopped };

struct entry_rebuild_result {
  entry_rebuild status = entry_rebuild::ok;
  std::string error;      // bad_stream: what was wrong
  long error_offset = 0;  // bad_stream: its offset in the patch file
  size_t new_size = 0;    // from measure on
};

// What the decoding tells on the way (any may be null); see decode_source.
struct rebuild_progress {
  void (*on_progress)(void* context, size_t done, size_t total) = nullptr;
  bool (*should_stop)(void* context) = nullptr;
  void* context = nullptr;
};

// `patch` is the whole patch file the entry was listed from; `old_data`
// the old file (the size the entry names).
entry_rebuild_result rebuild_entry_to(const uint8_t* patch, const patch_entry& e,
                                      const uint8_t* old_data, size_t old_size,
                                      const rebuild_output& out, const rebuild_progress& progress);

// Returns the status with its text recorded; `found` (may be null) gets the
// entry applied, or for MLX_ALREADY_NEW the entry whose new file it is.
mlx_status rebuild_for(mlx_context& ctx, const uint8_t* patch, size_t patch_size,
                       const uint8_t* old_data, size_t old_size, const rebuild_output& out,
                       mlx_entry* found);
