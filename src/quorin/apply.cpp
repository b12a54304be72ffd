#include "quorin/apply.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coder/decoder.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"
#include "patchfile/file_identity.h"
#include "patchfile/file_lock.h"
#include "patchfile/layout.h"
#include "quorin/atomic_write.h"
#include "quorin/quorin_command_line.h"
#include "run_state/seams.h"

namespace {

// Everything a Quorin run holds, released on every way out.
struct quorin_run {
  FILE* old_file = nullptr;
  FILE* patch_file = nullptr;
  uint8_t* old_data = nullptr;
  int32_t old_size = 0;
  uint8_t* patch_data = nullptr;
  int32_t patch_size = 0;
};

quorin_run state;

[[noreturn]] void quorin_exit(const char* message, int code) {
  std::free(state.old_data);
  std::free(state.patch_data);
  if (message) std::puts(message);
  if (state.old_file) std::fclose(state.old_file);
  if (state.patch_file) std::fclose(state.patch_file);
  std::fflush(stdout);
  std::exit(code);
}

FILE* open_or_exit(const char* name, bool lock) {
  FILE* f = lock ? open_locked(name, "rb", false) : std::fopen(name, "rb");
  if (!f) {
    std::printf("\nError while opening %s.\n\n", name);
    quorin_exit(nullptr, 10);
  }
  return f;
}

// Loads a whole file; the sizes of the format are signed 32-bit.
uint8_t* load_or_exit(FILE* f, const char* name, int32_t& size) {
  long end = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (end < 0) {
    std::printf(" Error while reading %s\n", name);
    quorin_exit(nullptr, 15);
  }
  if (end > INT32_MAX) {
    std::printf("File %s is too large.\n", name);
    quorin_exit(nullptr, 15);
  }
  size = int32_t(end);
  uint8_t* data = static_cast<uint8_t*>(seam_malloc(size_t(size) + 1));
  if (!data) quorin_exit("Not enough memory", 15);
  if (std::fread(data, 1, size_t(size), f) != size_t(size)) {
    std::free(data);
    std::printf(" Error while reading %s\n", name);
    quorin_exit(nullptr, 15);
  }
  return data;
}

// The patch file checked as Morlaxen checks it before appending.
patch_listing verify_patch_file(const char* patch_name) {
  state.patch_file = open_or_exit(patch_name, true);
  state.patch_data = load_or_exit(state.patch_file, patch_name, state.patch_size);
  std::puts(" CRC patch...");
  patch_listing info = read_patch_file(state.patch_data, size_t(state.patch_size));
  std::printf("\x1b[1A\x1b[K");
  if (info.status != patch_status::ok) {
    std::fputs(patch_status_message(info.status, patch_name).c_str(), stdout);
    quorin_exit(nullptr, 15);
  }
  return info;
}

void print_table(const char* patch_name, const patch_listing& info) {
  std::printf(" File %s contains patches for %ld file%s.\n"
              " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n",
              patch_name, long(info.file_count), info.file_count == 1 ? "" : "s");
  for (const patch_entry& e : info.entries)
    std::printf("%9ld | %08lx | %08lx |%5ld |%10ld |%8lu\n", long(e.filesize),
                (unsigned long)e.crc_old, (unsigned long)e.crc_new, long(e.type),
                long(e.patchsize), (unsigned long)(e.blocks & blocks_count_mask));
}

struct progress_line {
  long last = -1;
};

void show_progress(void* context, size_t done, size_t total) {
  progress_line& line = *static_cast<progress_line*>(context);
  long p = total ? long(uint64_t(done) * 100 / total) : 100;
  if (p == line.last) return;
  std::printf("\r%3ld%%", p);
  std::fflush(stdout);
  line.last = p;
}

[[noreturn]] void list_entries(const quorin_settings& set) {
  patch_listing info = verify_patch_file(set.patch_name);
  print_table(set.patch_name, info);
  quorin_exit("Finished.", 0);
}

}  // namespace

void run_quorin(int argc, char** argv) {
  quorin_settings set = read_quorin_command_line(argc, argv);
  if (set.list) list_entries(set);

  state.old_file = open_or_exit(set.old_name, false);
  std::printf("Working on %s\n", set.old_name);
  patch_listing info = verify_patch_file(set.patch_name);
  state.old_data = load_or_exit(state.old_file, set.old_name, state.old_size);

  // Writing the new file over one of the inputs would destroy it before it
  // has been read in full, and a failure would leave neither.
  if (names_open_file(set.new_name, fileno(state.old_file)) ||
      names_open_file(set.new_name, fileno(state.patch_file))) {
    std::printf("Cannot write %s over its own old file or patch file.\n", set.new_name);
    quorin_exit(nullptr, 5);
  }
  // The new file takes the place of what the name holds; a device such as
  // /dev/null must not be replaced by a plain file.
  if (names_other_than_a_file(set.new_name)) {
    std::printf("Cannot write %s, which is not a regular file.\n", set.new_name);
    quorin_exit(nullptr, 5);
  }

  std::puts(" CRC old...");
  const uint32_t old_crc = crc_memory(state.old_data, size_t(state.old_size));
  std::printf("\x1b[1A\x1b[K");
  const int found = find_entry(info, state.old_size, old_crc);
  const patch_entry* entry = found >= 0 ? &info.entries[size_t(found)] : nullptr;
  const long number = found + 1;
  if (!entry) {
    std::printf("No patches for %s in %s.\n", set.old_name, set.patch_name);
    quorin_exit(nullptr, 5);
  }
  if (set.verbose)
    std::printf(" Entry %ld of %ld: type %ld, %lu commands, %ld bytes of delta stream.\n", number,
                long(info.file_count), long(entry->type),
                (unsigned long)(entry->blocks & blocks_count_mask),
                long(entry->patchsize - entry_fixed_patchsize));

  std::printf(" Rebuilding %s...\n", set.new_name);
  decode_source src;
  src.old_data = state.old_data;
  src.old_size = state.old_size;
  src.patch_data = state.patch_data;
  src.patch_size = entry->entry_pos;  // the patch file as it stood before this entry
  progress_line line;
  src.on_progress = show_progress;
  src.progress_context = &line;
  std::vector<uint8_t> rebuilt;
  const size_t stream_at = size_t(entry->entry_pos) + entry_header_size;
  decode_result r = decode_stream(entry->type, state.patch_data + stream_at,
                                  size_t(entry->patchsize - entry_fixed_patchsize), src, rebuilt);
  std::printf("\r\x1b[K");
  if (!r.ok) {
    std::printf("Bad patch for %s in %s: %s at offset %ld of entry %ld.\n", set.old_name,
                set.patch_name, r.error.c_str(), long(stream_at + r.error_offset), number);
    quorin_exit(nullptr, 15);
  }
  if (crc_memory(rebuilt.data(), rebuilt.size()) != entry->crc_new) {
    std::printf("Rebuilt %s does not match its CRC; nothing written.\n", set.new_name);
    quorin_exit(nullptr, 15);
  }
  if (set.verbose) std::printf(" CRC new %08lx\n", (unsigned long)entry->crc_new);

  struct stat old_st;
  mode_t mode = fstat(fileno(state.old_file), &old_st) == 0 ? old_st.st_mode : 0644;
  if (!write_atomically(set.new_name, rebuilt.data(), rebuilt.size(), mode)) {
    std::printf("\nError while writing %s.\n\n", set.new_name);
    quorin_exit(nullptr, 15);
  }
  std::printf(" 100%%\n");
  quorin_exit("Finished.", 0);
}
