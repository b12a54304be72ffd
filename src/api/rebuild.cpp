#include "api/rebuild.h"

#include <new>

#include "api/listing.h"
#include "api/whole_file.h"
#include "coder/decoder.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"

namespace {

decode_source source_of(const uint8_t* patch, const patch_entry& e, const uint8_t* old_data,
                        int32_t old_size) {
  decode_source src;
  src.old_data = old_data;
  src.old_size = old_size;
  src.patch_data = patch;
  src.patch_size = e.entry_pos;  // the patch file as it stood before this entry
  return src;
}

// An entry whose new file has the size and CRC of the old file given.
int entry_with_new_file(const uint8_t* patch, const patch_listing& listing, size_t size,
                        uint32_t crc) {
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const patch_entry& e = listing.entries[i];
    if (e.crc_new != crc) continue;
    if (entry_of(patch, e).new_size == int64_t(size)) return int(i);
  }
  return -1;
}

struct rebuild_run {
  mlx_context* ctx;
  const rebuild_output* out;
  uint32_t crc = 0;  // register over the output so far
  bool refused = false;
};

void take(void* context, const uint8_t* data, size_t size) {
  rebuild_run& run = *static_cast<rebuild_run*>(context);
  if (run.refused) return;
  run.crc = crc_update(run.crc, data, size);
  if (run.out->take && !run.out->take(run.out->context, data, size)) run.refused = true;
}

void progress(void* context, size_t done, size_t total) {
  rebuild_run& run = *static_cast<rebuild_run*>(context);
  report_progress(*run.ctx, percent_of(done, total));
}

bool should_stop(void* context) {
  rebuild_run& run = *static_cast<rebuild_run*>(context);
  return run.refused || stop_requested(*run.ctx);
}

}  // namespace

mlx_status rebuild_for(mlx_context& ctx, const uint8_t* patch, size_t patch_size,
                       const uint8_t* old_data, size_t old_size, const rebuild_output& out,
                       mlx_entry* found) {
  if (old_size > largest_file) return finish(ctx, MLX_E_TOO_LARGE);
  patch_listing listing;
  if (mlx_status s = check_listing(ctx, patch, patch_size, listing); s != MLX_OK) return s;
  const uint32_t old_crc = crc_memory(old_data, old_size);
  const int index = find_entry(listing, int32_t(old_size), old_crc);
  if (index < 0) {
    const int done = entry_with_new_file(patch, listing, old_size, old_crc);
    if (done < 0) return finish(ctx, MLX_E_NO_ENTRY, "No patches for the old file.");
    if (found) *found = entry_of(patch, listing.entries[size_t(done)]);
    return finish(ctx, MLX_ALREADY_NEW, "Already new (entry %ld).", long(done + 1));
  }
  const patch_entry& e = listing.entries[size_t(index)];
  const long number = index + 1;
  const uint8_t* stream = patch + delta_offset(e);
  const size_t stream_size = size_t(delta_size(e));

  // Every fault of the stream is found before the output sees a byte.
  decode_source src = source_of(patch, e, old_data, int32_t(old_size));
  size_t new_size = 0;
  decode_result r = measure_stream(e.type, stream, stream_size, src, new_size);
  if (!r.ok)
    return finish(ctx, MLX_E_BAD_STREAM, "Bad patch: %s at offset %ld of entry %ld.",
                  r.error.c_str(), long(size_t(e.entry_pos) + entry_header_size + r.error_offset),
                  number);
  if (found) {
    *found = entry_of(patch, e);
    found->new_size = int64_t(new_size);
  }
  if (!report_progress(ctx, 0)) return finish(ctx, MLX_E_CANCELLED);
  if (out.reserve && !out.reserve(out.context, new_size)) return finish(ctx, MLX_E_NO_MEMORY);

  rebuild_run run{&ctx, &out};
  src.on_progress = progress;
  src.should_stop = should_stop;
  src.progress_context = &run;
  size_t produced = 0;
  r = decode_each(e.type, stream, stream_size, src, take, &run, produced);
  if (run.refused) return finish(ctx, MLX_E_WRITE);
  if (r.stopped) return finish(ctx, MLX_E_CANCELLED);
  if (!r.ok || produced != new_size) return finish(ctx, MLX_E_INTERNAL);
  if (crc_finish(run.crc) != e.crc_new)
    return finish(ctx, MLX_E_MISMATCH, "The rebuilt file does not match its CRC (entry %ld).",
                  number);
  if (out.close && !out.close(out.context)) return finish(ctx, MLX_E_WRITE);
  if (!report_progress(ctx, 100)) return finish(ctx, MLX_E_CANCELLED);
  return finish(ctx, MLX_OK);
}
