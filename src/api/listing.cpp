/*
 * Turns a patch file's bytes into the array of entries that the C API hands out. Both list calls
 * lead to list_bytes, which unpacks a compressed file, checks the result and converts each entry.
 * The unpacking comes first because the checks and the entries' offsets refer to the plain bytes.
 * The memory holding those bytes must last until the last entry has been converted.
 */
#include "api/listing.h"

#include <cstdlib>
#include <new>

#include "api/whole_file.h"
#include "base/seams.h"
#include "coder/decoder.h"
#include "tree/compression.h"
#include "tree/tree_patch.h"

// A file that is not compressed passes through with data and size unchanged. On failure they are
// unchanged too.
mlx_status unpack_patch(mlx_context& ctx, const uint8_t*& data, size_t& size,
                        std::vector<uint8_t>& unpacked) {
  if (!starts_zstd_frame(data, size)) return MLX_OK;
  // largest_file caps the unpacked size, so a small frame cannot expand without limit.
  switch (zstd_decompress(data, size, largest_file, unpacked)) {
    case unpack_status::ok: break;
    case unpack_status::no_memory: return finish(ctx, MLX_E_NO_MEMORY);
    case unpack_status::too_large: return finish(ctx, MLX_E_TOO_LARGE);
    case unpack_status::damaged:
      return finish(ctx, MLX_E_NOT_PATCHFILE, "Bad patchfile (damaged zstd data).");
  }
  // data now points into the vector, which the caller must keep alive and unchanged while using
  // it.
  data = unpacked.data();
  size = unpacked.size();
  return MLX_OK;
}

mlx_status check_listing(mlx_context& ctx, const uint8_t* patch, size_t size,
                         patch_listing& listing) {
  // Refused by size before any of the content is read.
  if (size > largest_file) return finish(ctx, MLX_E_TOO_LARGE);
  // A tree patch shares its status with foreign data; only the text tells the caller which call to
  // use instead.
  if (starts_tree_patch(patch, size))
    return finish(ctx, MLX_E_NOT_PATCHFILE, "A tree patch: apply it with mlx_apply_tree.");
  listing = read_patch_file(patch, size);
  switch (listing.status) {
    case patch_status::ok: return MLX_OK;
    case patch_status::bad_version: return finish(ctx, MLX_E_BAD_VERSION);
    case patch_status::not_patchfile:
      return finish(ctx, MLX_E_NOT_PATCHFILE, "The data is not a Morlaxen patchfile.");
    case patch_status::crc_error: return finish(ctx, MLX_E_CRC);
    case patch_status::unexpected_end: return finish(ctx, MLX_E_TRUNCATED);
  }
  // A status without a case above ends as a failure rather than passing for a good listing.
  return finish(ctx, MLX_E_INTERNAL);
}

// Copies the header's fields, then measures the delta stream for the new file's size, which those
// fields do not give. No bounds are tested here, so the entry must lie within patch, as one from a
// checked listing or just made does.
mlx_entry entry_of(const uint8_t* patch, const patch_entry& e) {
  mlx_entry out;
  out.offset = e.entry_pos;
  out.patchsize = e.patchsize;
  out.old_size = e.filesize;
  out.crc_old = e.crc_old;
  out.crc_new = e.crc_new;
  out.type = e.type;
  out.blocks = e.blocks;
  decode_source src;
  src.old_size = e.filesize;
  src.patch_data = patch;
  src.patch_size = e.entry_pos;  // the patch file as it stood before this entry
  size_t size = 0;
  const decode_result r =
      measure_stream(e.type, patch + delta_offset(e), size_t(delta_size(e)), src, size);
  // -1 marks a stream that could not be measured; the entry is still listed and the call does not
  // fail for it.
  out.new_size = r.ok ? int64_t(size) : -1;
  return out;
}

namespace {

mlx_status list_bytes(mlx_context& ctx, const uint8_t* patch, size_t size, mlx_entry** entries,
                      size_t* count) {
  // Declared here so that it outlives the loop below: patch may point into it.
  std::vector<uint8_t> unpacked;
  if (mlx_status s = unpack_patch(ctx, patch, size, unpacked); s != MLX_OK) return s;
  patch_listing listing;
  if (mlx_status s = check_listing(ctx, patch, size, listing); s != MLX_OK) return s;
  const size_t n = listing.entries.size();
  mlx_entry* list = nullptr;
  // A patch file without entries gives MLX_OK with a null list and a count of 0, so null alone is
  // no sign of failure.
  if (n) {
    list = static_cast<mlx_entry*>(seam_malloc(n * sizeof(mlx_entry)));
    if (!list) return finish(ctx, MLX_E_NO_MEMORY);
    for (size_t i = 0; i < n; ++i) list[i] = entry_of(patch, listing.entries[i]);
  }
  *entries = list;
  *count = n;
  return finish(ctx, MLX_OK);
}

}  // namespace

extern "C" {

MLX_API mlx_status mlx_list(mlx_context* ctx, const void* patch, size_t patch_size,
                            mlx_entry** entries, size_t* count) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  if (!entries || !count) return finish(*ctx, MLX_E_ARGUMENT);
  *entries = nullptr;
  *count = 0;
  // The outputs are already cleared, so each failure from here on leaves a null list and a count
  // of 0.
  if (!patch && patch_size) return finish(*ctx, MLX_E_ARGUMENT);
  try {
    return list_bytes(*ctx, static_cast<const uint8_t*>(patch), patch_size, entries, count);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

MLX_API mlx_status mlx_list_fd(mlx_context* ctx, int patch_fd, mlx_entry** entries, size_t* count) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  if (!entries || !count) return finish(*ctx, MLX_E_ARGUMENT);
  *entries = nullptr;
  *count = 0;
  try {
    whole_file patch;
    if (mlx_status s = load_descriptor(patch_fd, patch); s != MLX_OK) return finish(*ctx, s);
    return list_bytes(*ctx, patch.data, patch.size, entries, count);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

// Releases what mlx_apply, mlx_make and the list calls hand out; null is allowed, as for free.
MLX_API void mlx_free(void* memory) { std::free(memory); }

}  // extern "C"
