/*
 * Adapts the library's rebuild and measuring calls to Quorin's vectors and status values. For a
 * rebuild the library gets two callbacks, one making room and one appending, with the caller's
 * vector as their context. Measuring goes another way: it sets up a decode source itself and runs
 * over the stream without any old file bytes.
 */
#include "quorin/rebuild.h"

#include <new>

#include "api/rebuild.h"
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

// The result points into `patch`, so it holds just while that vector is neither resized nor freed.
const uint8_t* stream_of(const std::vector<uint8_t>& patch, const patch_entry& entry) {
  return patch.data() + size_t(entry.entry_pos) + entry_header_size;
}

size_t stream_size(const patch_entry& entry) {
  return size_t(entry.patchsize - entry_fixed_patchsize);
}

// The rebuilt file in Quorin's vector, sized once the stream is measured.
bool reserve(void* context, size_t size) {
  // A failed allocation becomes a false result here, so that no bad_alloc passes through the
  // library's code.
  try {
    static_cast<std::vector<uint8_t>*>(context)->reserve(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool take(void* context, const uint8_t* data, size_t size) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), data, data + size);  // within what reserve took
  return true;
}

}  // namespace

rebuild_outcome rebuild_entry(const std::vector<uint8_t>& patch, const patch_entry& entry,
                              const uint8_t* old_data, size_t old_size,
                              void (*progress)(void*, size_t, size_t), void* progress_context,
                              std::vector<uint8_t>& rebuilt) {
  rebuild_outcome outcome;
  rebuilt.clear();
  const rebuild_output out{reserve, take, nullptr, &rebuilt};
  const rebuild_progress told{progress, nullptr, progress_context};
  const entry_rebuild_result r =
      rebuild_entry_to(patch.data(), entry, old_data, old_size, out, told);
  switch (r.status) {
    case entry_rebuild::ok: break;
    // After a mismatch or a bad stream `rebuilt` is not emptied here, so the caller must look at
    // the status before using it.
    case entry_rebuild::crc_mismatch: outcome.status = rebuild_status::crc_mismatch; break;
    case entry_rebuild::bad_stream:
      outcome.status = rebuild_status::bad_stream;
      outcome.error = r.error;
      outcome.error_offset = r.error_offset;
      break;
    default:  // only memory can be refused here
      rebuilt.clear();
      rebuilt.shrink_to_fit();
      outcome.status = rebuild_status::no_memory;
  }
  return outcome;
}

int64_t rebuilt_size(const std::vector<uint8_t>& patch, const patch_entry& entry) {
  // With no old file at hand, its data is null and the entry's recorded filesize serves as its
  // size.
  decode_source src = source_of(patch, entry, nullptr, entry.filesize);
  size_t size = 0;
  decode_result r =
      measure_stream(entry.type, stream_of(patch, entry), stream_size(entry), src, size);
  return r.ok ? int64_t(size) : -1;
}
