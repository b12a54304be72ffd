/*
 * Rebuilds a new file from an old one and the patch entry made for it, passing the bytes to
 * callbacks instead of keeping them. rebuild_for picks the entry and turns the outcome into a
 * status with its text; rebuild_entry_to does the decoding. It walks the stream twice: a first
 * pass finds faults and the new size, and a second hands out the bytes. The callbacks of the
 * second pass share one rebuild_run, which carries the CRC register and whether the output gave
 * up.
 */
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
  // The stored CRC is compared first, so entry_of runs just for entries that match it. A stream
  // that does not decode has new_size -1, which equals no file size. The first match wins, as a
  // zero-based index.
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const patch_entry& e = listing.entries[i];
    if (e.crc_new != crc) continue;
    if (entry_of(patch, e).new_size == int64_t(size)) return int(i);
  }
  return -1;
}

// Lives on the stack of rebuild_entry_to for one decoding, and reaches the callbacks below as
// their context pointer.
struct rebuild_run {
  const rebuild_output* out;
  const rebuild_progress* progress;
  uint32_t crc = 0;  // register over the output so far
  bool refused = false;
};

// After a refusal further stretches are dropped, so the output is not called again once it has
// failed. Without a `take` callback the bytes still go through the CRC, which is how a check works
// with no output.
void take(void* context, const uint8_t* data, size_t size) {
  rebuild_run& run = *static_cast<rebuild_run*>(context);
  if (run.refused) return;
  run.crc = crc_update(run.crc, data, size);
  if (run.out->take && !run.out->take(run.out->context, data, size)) run.refused = true;
}

void progress(void* context, size_t done, size_t total) {
  rebuild_run& run = *static_cast<rebuild_run*>(context);
  if (run.progress->on_progress) run.progress->on_progress(run.progress->context, done, total);
}

// A refused output also ends the decoding early, instead of running through the rest of the stream
// for nothing.
bool should_stop(void* context) {
  rebuild_run& run = *static_cast<rebuild_run*>(context);
  return run.refused ||
         (run.progress->should_stop && run.progress->should_stop(run.progress->context));
}

// The call's context as the entry's progress.
void tell_context(void* context, size_t done, size_t total) {
  // The result is not used here: a stop reaches the decoder through context_stops.
  report_progress(*static_cast<mlx_context*>(context), percent_of(done, total));
}

bool context_stops(void* context) { return stop_requested(*static_cast<mlx_context*>(context)); }

}  // namespace

entry_rebuild_result rebuild_entry_to(const uint8_t* patch, const patch_entry& e,
                                      const uint8_t* old_data, size_t old_size,
                                      const rebuild_output& out, const rebuild_progress& p) {
  entry_rebuild_result result;
  const uint8_t* stream = patch + delta_offset(e);
  const size_t stream_size = size_t(delta_size(e));
  decode_source src = source_of(patch, e, old_data, int32_t(old_size));
  decode_result r = measure_stream(e.type, stream, stream_size, src, result.new_size);
  if (!r.ok) {
    result.status = entry_rebuild::bad_stream;
    result.error = r.error;
    // Counted from the start of the patch file: with the entry at 500, a fault 7 bytes into the
    // stream is reported at 507 plus the header's size.
    result.error_offset = long(size_t(e.entry_pos) + entry_header_size + r.error_offset);
    return result;
  }
  if (out.reserve && !out.reserve(out.context, result.new_size)) {
    result.status = entry_rebuild::no_memory;
    return result;
  }
  rebuild_run run{&out, &p};
  src.on_progress = progress;
  src.should_stop = should_stop;
  src.progress_context = &run;
  size_t produced = 0;
  r = decode_each(e.type, stream, stream_size, src, take, &run, produced);
  // Tested before `stopped`, because a refusal makes should_stop true as well and would otherwise
  // pass for a cancelled call. `close` comes last in the chain, so it runs only once size and CRC
  // have matched.
  if (run.refused)
    result.status = entry_rebuild::refused;
  else if (r.stopped)
    result.status = entry_rebuild::stopped;
  else if (!r.ok || produced != result.new_size)
    result.status = entry_rebuild::bad_stream;  // never: the measure passed
  else if (crc_finish(run.crc) != e.crc_new)
    result.status = entry_rebuild::crc_mismatch;
  else if (out.close && !out.close(out.context))
    result.status = entry_rebuild::refused;
  return result;
}

mlx_status rebuild_for(mlx_context& ctx, const uint8_t* patch, size_t patch_size,
                       const uint8_t* old_data, size_t old_size, const rebuild_output& out,
                       mlx_entry* found) {
  // Must come before the size is narrowed to int32_t for find_entry and the decoder.
  if (old_size > largest_file) return finish(ctx, MLX_E_TOO_LARGE);
  std::vector<uint8_t> unpacked;
  if (mlx_status s = unpack_patch(ctx, patch, patch_size, unpacked); s != MLX_OK) return s;
  patch_listing listing;
  if (mlx_status s = check_listing(ctx, patch, patch_size, listing); s != MLX_OK) return s;
  const uint32_t old_crc = crc_memory(old_data, old_size);
  const int index = find_entry(listing, int32_t(old_size), old_crc);
  // An entry to apply goes before "already new". With entries A to B and B to C, the file B is
  // updated to C, and only C counts as already new.
  if (index < 0) {
    const int done = entry_with_new_file(patch, listing, old_size, old_crc);
    if (done < 0) return finish(ctx, MLX_E_NO_ENTRY, "No patches for the old file.");
    if (found) *found = entry_of(patch, listing.entries[size_t(done)]);
    return finish(ctx, MLX_ALREADY_NEW, "Already new (entry %ld).", long(done + 1));
  }
  const patch_entry& e = listing.entries[size_t(index)];
  // Messages count entries from 1, so index 0 is entry 1.
  const long number = index + 1;
  // Filled in before the decoding, so the caller has the entry even when the rebuild then fails.
  if (found) *found = entry_of(patch, e);
  if (!report_progress(ctx, 0)) return finish(ctx, MLX_E_CANCELLED);
  const rebuild_progress p{tell_context, context_stops, &ctx};
  const entry_rebuild_result r = rebuild_entry_to(patch, e, old_data, old_size, out, p);
  switch (r.status) {
    case entry_rebuild::ok: break;
    case entry_rebuild::bad_stream:
      return finish(ctx, MLX_E_BAD_STREAM, "Bad patch: %s at offset %ld of entry %ld.",
                    r.error.c_str(), r.error_offset, number);
    case entry_rebuild::crc_mismatch:
      return finish(ctx, MLX_E_MISMATCH, "The rebuilt file does not match its CRC (entry %ld).",
                    number);
    case entry_rebuild::no_memory: return finish(ctx, MLX_E_NO_MEMORY);
    case entry_rebuild::refused: return finish(ctx, MLX_E_WRITE);
    case entry_rebuild::stopped: return finish(ctx, MLX_E_CANCELLED);
  }
  if (found) found->new_size = int64_t(r.new_size);
  // A stop asked for at this last report still fails the call, although the output has already
  // taken all its bytes.
  if (!report_progress(ctx, 100)) return finish(ctx, MLX_E_CANCELLED);
  return finish(ctx, MLX_OK);
}
