#include "patchfile/container.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "base/seams.h"
#include "format/container_layout.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"

namespace {

// Header words are not examined one by one: a failed write marks the stream,
// and the close in finish_entry or the end of final_check reports it.
bool write_word(FILE* f, uint32_t value) {
  uint8_t b[4];
  put_be32(b, value);
  return seam_fwrite(b, 1, 4, f) == 4;
}

// A word exists only when all four of its bytes were read.
bool read_word(FILE* f, uint32_t& value) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  value = get_be32(b);
  return true;
}

long stream_size(FILE* f) {
  long pos = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  long end = std::ftell(f);
  std::fseek(f, pos, SEEK_SET);
  return end;
}

// fseek succeeds beyond the end of a file, and a patchsize below 20 would
// walk backwards, so the target of every move to the next entry is checked
// against the size before the stream is moved.
bool move_to_next_entry(FILE* f, long entry_start, uint32_t patchsize, long size, long& next) {
  int32_t skip = int32_t(patchsize);
  if (skip < entry_fixed_patchsize) return false;
  next = entry_start + 4 + long(skip);
  if (next > size) return false;
  return std::fseek(f, next, SEEK_SET) == 0;
}

// Notes the position, flushes and goes back there: -1 when that seek fails,
// else the flush's result.
int flush_in_place(FILE* f) {
  long pos = std::ftell(f);
  int rc = std::fflush(f);
  if (std::fseek(f, pos, SEEK_SET) != 0) return -1;
  return rc;
}

// The CRC reads take this much of the buffer at a time: nearly as fast as
// larger chunks, and the rest of the buffer, never touched, costs no memory
// on a small pair (the AUTO copy may still use all of it). A stream of less
// than small_stream bytes is read a page at a time: a few hundred reads at
// most, and a small run touches no more of the buffer than that page.
constexpr uint32_t crc_chunk = 0x8000;
constexpr uint32_t small_chunk = 0x1000;
constexpr long small_stream = 1 << 20;

bool crc_of_stream(entry_context& e, FILE* f, uint32_t& crc) {
  const uint32_t chunk = stream_size(f) - std::ftell(f) < small_stream ? small_chunk : crc_chunk;
  errno = 0;
  const bool read = crc_file(f, e.io_buffer, std::min(e.io_buffer_size, chunk), crc);
  e.error = read || !std::ferror(f) ? 0 : errno;
  return read;
}

// The CRC of the new file read once more, on a thread of its own while the
// old file is read, when both are large: the reads of the two then overlap.
// Told and judged after the old file's, as when they were read in turn.
struct crc_aside {
  std::thread thread;
  bool ran = false;
  bool read = false;
  uint32_t crc = 0;
  int error = 0;
};

constexpr int32_t crc_aside_from = 1 << 20;

void start_crc_aside(crc_aside& a, FILE* f) {
  try {
    a.thread = start_quiet_thread([&a, f] {
      uint8_t buffer[crc_chunk];
      errno = 0;
      a.read = crc_file(f, buffer, sizeof buffer, a.crc);
      a.error = a.read || !std::ferror(f) ? 0 : errno;
      a.ran = true;
    });
  } catch (const std::system_error&) {
  }
}

}  // namespace

step_status create_patch_file(entry_context& e) {
  e.console(step_note::creating);
  errno = 0;
  if (!write_word(e.patch, patch_magic)) return e.error = errno, step_status::write_failed;
  write_word(e.patch, 0);
  write_word(e.patch, 1);
  e.file_count = 1;
  e.entry_pos = int32_t(std::ftell(e.patch));
  return step_status::ok;
}

namespace {

void note_crc_patch(void* context) {
  static_cast<entry_context*>(context)->console(step_note::crc_patch);
}

void note_crc_done(void* context) {
  static_cast<entry_context*>(context)->console(step_note::crc_done);
}

bool same_old_file(void* context, int32_t filesize, uint32_t crc_old) {
  const entry_context& e = *static_cast<const entry_context*>(context);
  return crc_old == e.old_crc && filesize == e.old_size;
}

step_status step_status_of(patch_status s) {
  switch (s) {
    case patch_status::ok: return step_status::ok;
    case patch_status::bad_version: return step_status::bad_version;
    case patch_status::not_patchfile: return step_status::not_patchfile;
    case patch_status::crc_error: return step_status::crc_error;
    case patch_status::unexpected_end: return step_status::unexpected_end;
  }
  return step_status::unexpected_end;
}

}  // namespace

// The patch file is examined as it was loaded, which is also what the
// result copies: the one validation that Quorin makes too.
step_status check_patch_file(entry_context& e) {
  std::fseek(e.old_file, 0, SEEK_SET);
  e.console(step_note::crc_old);
  if (!crc_of_stream(e, e.old_file, e.old_crc)) return step_status::read_failed;
  e.console(step_note::crc_done);

  const patch_check_hooks hooks = {.context = &e,
                                   .crc_begins = note_crc_patch,
                                   .crc_done = note_crc_done,
                                   .stop_at = same_old_file};
  const patch_listing listing =
      read_patch_file(e.patch_data, e.patch_data ? size_t(e.patch_size) : 0, hooks);
  if (listing.stopped_at >= 0) return step_status::duplicate;
  if (listing.status != patch_status::ok) return step_status_of(listing.status);

  e.console(step_note::appending, listing.file_count);
  e.file_count = listing.file_count + 1;
  e.entry_pos = e.patch_size;
  return step_status::ok;
}

void begin_entry(entry_context& e) {
  FILE* patch = e.patch;
  // The result is the whole file: the earlier entries exactly as they were
  // loaded (the copy is no header word or delta write; the close reports it).
  if (e.patch_size > 0 && e.patch_data) std::fwrite(e.patch_data, 1, size_t(e.patch_size), patch);
  e.entry_pos = int32_t(std::ftell(patch));
  write_word(patch, 0);  // patchsize
  write_word(patch, uint32_t(e.old_size));
  write_word(patch, 0);  // CRCold
  write_word(patch, 0);  // CRCnew
  write_word(patch, uint32_t(e.mode));
  write_word(patch, 0);  // blocks
}

step_status finish_entry(entry_context& e, const replacement& result) {
  // A write that failed on the way (header words or delta stream) is the
  // failure of this close; the stream is closed either way and never again.
  bool failed = seam_ferror(e.patch) != 0;
  errno = 0;
  failed = seam_fclose(e.patch) != 0 || failed;
  e.error = failed ? errno : 0;
  e.patch = nullptr;
  if (failed) return step_status::close_failed;
  errno = 0;
  e.patch = replacement_stream(result, "r+b");
  if (!e.patch) return e.error = errno, step_status::open_failed;
  FILE* patch = e.patch;

  std::fseek(patch, 8, SEEK_SET);
  write_word(patch, e.file_count);
  std::fseek(patch, e.entry_pos, SEEK_SET);
  write_word(patch, uint32_t(e.patchsize));
  write_word(patch, uint32_t(e.old_size));

  // The entry describes the bytes it was coded from; the files are read
  // once more, so that one written to since it was loaded is caught.
  const uint32_t old_loaded =
      e.loaded_crcs_known ? e.old_loaded_crc : crc_memory(e.old_data, size_t(e.old_size));
  const uint32_t new_loaded =
      e.loaded_crcs_known ? e.new_loaded_crc : crc_memory(e.new_data, size_t(e.new_size));
  crc_aside aside;
  if (e.old_crc == 0) {
    if (std::min(e.old_size, e.new_size) >= crc_aside_from) {
      std::fseek(e.new_file, 0, SEEK_SET);
      start_crc_aside(aside, e.new_file);
    }
    std::fseek(e.old_file, 0, SEEK_SET);
    e.console(step_note::crc_old);
    const bool read = crc_of_stream(e, e.old_file, e.old_crc);
    if (aside.thread.joinable()) aside.thread.join();
    if (!read) return step_status::read_failed;
  } else {
    e.console(step_note::crc_old_known);
  }
  if (e.old_crc != old_loaded) return step_status::old_changed;
  write_word(patch, old_loaded);

  e.console(step_note::crc_new);
  uint32_t new_read = 0;
  if (aside.ran) {
    new_read = aside.crc;
    e.error = aside.error;
    if (!aside.read) return step_status::read_failed;
  } else {
    std::fseek(e.new_file, 0, SEEK_SET);
    if (!crc_of_stream(e, e.new_file, new_read)) return step_status::read_failed;
  }
  if (new_read != new_loaded) return step_status::new_changed;
  write_word(patch, new_loaded);

  write_word(patch, uint32_t(e.type));
  write_word(patch, e.blocks & blocks_count_mask);
  return step_status::ok;
}

step_status final_check(entry_context& e) {
  FILE* patch = e.patch;

  e.console(step_note::final_check);
  std::fseek(patch, 0, SEEK_SET);
  uint32_t magic = 0;
  if (!read_word(patch, magic)) return step_status::unexpected_end;
  if (magic != patch_magic) return step_status::bad_version;

  e.console(step_note::crc_total);
  long size = stream_size(patch);
  if (size < 8 || std::fseek(patch, 4, SEEK_CUR) != 0) return step_status::unexpected_end;
  uint32_t crc_total = 0;
  if (!crc_of_stream(e, patch, crc_total)) return step_status::read_failed;
  e.console(step_note::crc_total_done, crc_total);
  if (std::fseek(patch, -4, SEEK_CUR) != 0) return step_status::unexpected_end;
  write_word(patch, crc_total);
  flush_in_place(patch);

  // "Finished." has to mean that every byte of the run is on the disk: any
  // write that failed since the reopening, or a failing flush, ends the run.
  errno = 0;
  if (seam_ferror(patch) || std::fflush(patch) != 0 || seam_fsync(fileno(patch)) != 0)
    return e.error = errno, step_status::write_failed;

  uint32_t count = 0;
  if (!read_word(patch, count)) return step_status::unexpected_end;
  e.file_count = count;
  return step_status::ok;
}

step_status print_summary(entry_context& e) {
  FILE* patch = e.patch;
  const uint32_t count = e.file_count;
  e.console(step_note::table_head, count);

  const long size = stream_size(patch);
  for (uint64_t k = 1; k <= count; ++k) {
    long entry_start = std::ftell(patch);
    uint32_t words[entry_word_count];
    for (uint32_t& word : words)
      if (!read_word(patch, word)) return step_status::unexpected_end;
    e.console(step_note::table_row, 0, words);
    if (k < count) {
      std::fseek(patch, entry_start, SEEK_SET);
      uint32_t patchsize = 0;
      long next = 0;
      if (!read_word(patch, patchsize) ||
          !move_to_next_entry(patch, entry_start, patchsize, size, next))
        return step_status::unexpected_end;
    }
  }
  return step_status::ok;
}
