#include "patchfile/container.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/fatal_exit.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"
#include "patchfile/layout.h"
#include "run_state/run_state.h"
#include "run_state/seams.h"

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

[[noreturn]] void refuse(patch_status status, bool delete_patch) {
  fatal_exit(patch_status_text(status), rc_failed, delete_patch);
}

// Notes the position, flushes and goes back there: -1 when that seek fails,
// else the flush's result.
int flush_in_place(FILE* f) {
  long pos = std::ftell(f);
  int rc = std::fflush(f);
  if (std::fseek(f, pos, SEEK_SET) != 0) return -1;
  return rc;
}

// The appended file must be restorable whatever happens later: its count and
// total CRC as they were before this run.
void save_header_words(run_state& run) {
  if (run.patch_buf) {
    std::memcpy(run.saved_words, run.patch_buf + 4, 8);
    return;
  }
  std::fseek(run.patch_file, 4, SEEK_SET);
  if (std::fread(run.saved_words, 1, 8, run.patch_file) != 8) refuse(patch_status::unexpected_end, false);
  std::fseek(run.patch_file, run.entry_pos, SEEK_SET);
}

}  // namespace

void create_patch_file() {
  run_state& run = the_run();
  std::puts(" Creating patchfile");
  if (!write_word(run.patch_file, patch_magic)) fatal_exit("\nError while writing.\n", rc_failed, true);
  write_word(run.patch_file, 0);
  write_word(run.patch_file, 1);
  run.file_count = 1;
  run.entry_pos = int32_t(std::ftell(run.patch_file));
}

void check_patch_file() {
  run_state& run = the_run();
  FILE* patch = run.patch_file;

  std::fseek(run.old_file, 0, SEEK_SET);
  std::puts(" CRC old...");
  run.old_crc = crc_file(run.old_file, false);
  std::printf("\x1b[1A\x1b[K");

  std::fseek(patch, 0, SEEK_SET);
  uint32_t magic = 0;
  if (!read_word(patch, magic)) refuse(patch_status::unexpected_end, false);
  if (magic != patch_magic) {
    if (magic - patch_magic_tag <= 255) refuse(patch_status::bad_version, false);
    std::fputs(patch_status_message(patch_status::not_patchfile, run.set.patch_name).c_str(), stdout);
    fatal_exit(nullptr, rc_failed, false);
  }

  uint32_t stored_crc = 0;
  if (!read_word(patch, stored_crc)) refuse(patch_status::unexpected_end, false);
  std::puts(" CRC patch...");
  if (crc_file(patch, false) != stored_crc) refuse(patch_status::crc_error, false);
  std::printf("\x1b[1A\x1b[K");

  uint32_t count = 0;
  if (!read_word(patch, count)) refuse(patch_status::unexpected_end, false);

  const long size = run.patch_size;
  long pos = header_size;
  for (uint64_t k = 1; k <= count; ++k) {
    uint32_t patchsize = 0, filesize = 0, crc_old = 0;
    if (!read_word(patch, patchsize) || !read_word(patch, filesize) || !read_word(patch, crc_old))
      refuse(patch_status::unexpected_end, false);
    if (crc_old == run.old_crc && int32_t(filesize) == run.old_size) {
      std::printf("Patches for %s already in %s.\n", run.set.old_name, run.set.patch_name);
      fatal_exit(nullptr, rc_refused, false);
    }
    if (!move_to_next_entry(patch, pos, patchsize, size, pos)) refuse(patch_status::unexpected_end, false);
  }
  if (pos != size) refuse(patch_status::unexpected_end, false);

  std::printf(" File %s contains patches for %ld file%s - appending new data.\n", run.set.patch_name,
              long(int32_t(count)), int32_t(count) > 1 ? "s" : "");
  run.file_count = count + 1;
  run.entry_pos = int32_t(pos);
}

void begin_entry() {
  run_state& run = the_run();
  FILE* patch = run.patch_file;
  if (run.patch_size > 0) {
    std::fseek(patch, run.entry_pos, SEEK_SET);
    save_header_words(run);
    run.appending = true;
  }
  run.entry_pos = int32_t(std::ftell(patch));
  write_word(patch, 0);  // patchsize
  write_word(patch, uint32_t(run.old_size));
  write_word(patch, 0);  // CRCold
  write_word(patch, 0);  // CRCnew
  write_word(patch, uint32_t(run.set.mode));
  write_word(patch, 0);  // blocks
}

void finish_entry() {
  run_state& run = the_run();
  const char* name = run.set.patch_name;

  // A write that failed on the way (header words or delta stream) is the
  // failure of this close; the stream is closed either way and never again.
  bool failed = seam_ferror(run.patch_file) != 0;
  failed = seam_fclose(run.patch_file) != 0 || failed;
  run.patch_file = nullptr;
  if (failed) {
    std::printf("\nError while closing %s.\n\n", name);
    fatal_exit(nullptr, rc_failed, true);
  }
  run.patch_file = std::fopen(name, "r+b");
  if (!run.patch_file) {
    std::printf("\nError while opening %s.\n\n", name);
    fatal_exit(nullptr, rc_failed, true);
  }
  FILE* patch = run.patch_file;

  std::fseek(patch, 8, SEEK_SET);
  write_word(patch, run.file_count);
  std::fseek(patch, run.entry_pos, SEEK_SET);
  write_word(patch, uint32_t(run.result.patchsize));
  write_word(patch, uint32_t(run.old_size));

  if (run.old_crc == 0) {
    std::fseek(run.old_file, 0, SEEK_SET);
    std::puts(" CRC old...");
    run.old_crc = crc_file(run.old_file, true);
  } else {
    std::puts("");
  }
  write_word(patch, run.old_crc);

  std::fseek(run.new_file, 0, SEEK_SET);
  std::puts("\x1b[1A\x1b[K CRC new...");
  write_word(patch, crc_file(run.new_file, true));

  write_word(patch, uint32_t(run.entry_type));
  write_word(patch, run.result.blocks & blocks_count_mask);
}

void final_check() {
  run_state& run = the_run();
  FILE* patch = run.patch_file;

  std::puts("\x1b[1A\x1b[K Final check:");
  std::fseek(patch, 0, SEEK_SET);
  uint32_t magic = 0;
  if (!read_word(patch, magic)) refuse(patch_status::unexpected_end, true);
  if (magic != patch_magic) refuse(patch_status::bad_version, true);

  std::puts(" CRC total...");
  long size = stream_size(patch);
  if (size < 8 || std::fseek(patch, 4, SEEK_CUR) != 0) refuse(patch_status::unexpected_end, true);
  uint32_t crc_total = crc_file(patch, true);
  std::printf("\x1b[1A\x1b[K CRC total %08lx\n", static_cast<unsigned long>(crc_total));
  if (std::fseek(patch, -4, SEEK_CUR) != 0) refuse(patch_status::unexpected_end, true);
  write_word(patch, crc_total);
  flush_in_place(patch);

  // "Finished." has to mean that every byte of the run is on the disk: any
  // write that failed since the reopening, or a failing flush, ends the run.
  if (seam_ferror(patch) || std::fflush(patch) != 0 || fsync(fileno(patch)) != 0)
    fatal_exit("\nError while writing.\n", rc_failed, true);

  uint32_t count = 0;
  if (!read_word(patch, count)) refuse(patch_status::unexpected_end, true);
  run.file_count = count;
}

void print_summary() {
  run_state& run = the_run();
  FILE* patch = run.patch_file;
  const uint32_t count = run.file_count;

  std::printf(
      " File %s contains patches for %ld file%s.\n"
      " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n",
      run.set.patch_name, long(int32_t(count)), count == 1 ? "" : "s");

  const long size = stream_size(patch);
  for (uint64_t k = 1; k <= count; ++k) {
    long entry_start = std::ftell(patch);
    uint32_t w[6];
    for (uint32_t& word : w)
      if (!read_word(patch, word)) refuse(patch_status::unexpected_end, true);
    std::printf("%9ld |", long(int32_t(w[1])));
    std::printf(" %08lx |", static_cast<unsigned long>(w[2]));
    std::printf(" %08lx |", static_cast<unsigned long>(w[3]));
    std::printf("%5ld |%10ld |", long(int32_t(w[4])), long(int32_t(w[0])));
    std::printf("%8lu\n", static_cast<unsigned long>(w[5] & blocks_count_mask));
    if (k < count) {
      std::fseek(patch, entry_start, SEEK_SET);
      uint32_t patchsize = 0;
      long next = 0;
      if (!read_word(patch, patchsize) || !move_to_next_entry(patch, entry_start, patchsize, size, next))
        refuse(patch_status::unexpected_end, true);
    }
  }
}
