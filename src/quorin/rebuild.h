// Rebuilding the new file of one entry in memory and checking it against
// the entry's CRC. A delta stream copies from the old file and from the
// patch file as it stood before its entry, never from files that earlier
// entries rebuilt, so entries apply in any order and each on its own. The
// work is the library's (api/rebuild.h), into Quorin's vector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patchfile/container_reader.h"

enum class rebuild_status { ok, bad_stream, crc_mismatch, no_memory };

struct rebuild_outcome {
  rebuild_status status = rebuild_status::ok;
  std::string error;      // bad_stream: what was wrong
  long error_offset = 0;  // bad_stream: its offset in the patch file
};

// `progress` (may be null) is called as decode_source's on_progress.
rebuild_outcome rebuild_entry(const std::vector<uint8_t>& patch, const patch_entry& entry,
                              const uint8_t* old_data, size_t old_size,
                              void (*progress)(void*, size_t, size_t), void* progress_context,
                              std::vector<uint8_t>& rebuilt);

// The size of the file the entry rebuilds, from its delta stream and the
// sizes alone; -1 for a stream that does not decode.
int64_t rebuilt_size(const std::vector<uint8_t>& patch, const patch_entry& entry);
