#include "quorin/rebuild.h"

#include <new>

#include "coder/decoder.h"
#include "format/container_layout.h"
#include "patchfile/crc.h"

namespace {

decode_source source_of(const std::vector<uint8_t>& patch, const patch_entry& entry,
                        const uint8_t* old_data, int32_t old_size) {
  decode_source src;
  src.old_data = old_data;
  src.old_size = old_size;
  src.patch_data = patch.data();
  src.patch_size = entry.entry_pos;  // the patch file as it stood before this entry
  return src;
}

const uint8_t* stream_of(const std::vector<uint8_t>& patch, const patch_entry& entry) {
  return patch.data() + size_t(entry.entry_pos) + entry_header_size;
}

size_t stream_size(const patch_entry& entry) {
  return size_t(entry.patchsize - entry_fixed_patchsize);
}

}  // namespace

rebuild_outcome rebuild_entry(const std::vector<uint8_t>& patch, const patch_entry& entry,
                              const uint8_t* old_data, size_t old_size,
                              void (*progress)(void*, size_t, size_t), void* progress_context,
                              std::vector<uint8_t>& rebuilt) {
  rebuild_outcome outcome;
  decode_source src = source_of(patch, entry, old_data, int32_t(old_size));
  src.on_progress = progress;
  src.progress_context = progress_context;
  decode_result r;
  try {
    r = decode_stream(entry.type, stream_of(patch, entry), stream_size(entry), src, rebuilt);
  } catch (const std::bad_alloc&) {
    rebuilt.clear();
    rebuilt.shrink_to_fit();
    outcome.status = rebuild_status::no_memory;
    return outcome;
  }
  if (!r.ok) {
    outcome.status = rebuild_status::bad_stream;
    outcome.error = r.error;
    outcome.error_offset = long(size_t(entry.entry_pos) + entry_header_size + r.error_offset);
    return outcome;
  }
  if (crc_memory(rebuilt.data(), rebuilt.size()) != entry.crc_new)
    outcome.status = rebuild_status::crc_mismatch;
  return outcome;
}

int64_t rebuilt_size(const std::vector<uint8_t>& patch, const patch_entry& entry) {
  decode_source src = source_of(patch, entry, nullptr, entry.filesize);
  size_t size = 0;
  decode_result r =
      measure_stream(entry.type, stream_of(patch, entry), stream_size(entry), src, size);
  return r.ok ? int64_t(size) : -1;
}
