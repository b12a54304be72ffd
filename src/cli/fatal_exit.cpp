#include "cli/fatal_exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/interrupt.h"
#include "match/index.h"
#include "run_state/run_state.h"
#include "run_state/seams.h"

template <typename T>
static void release(T*& p) {
  std::free(p);
  p = nullptr;
}

static void close_stream(FILE*& f) {
  if (f) seam_fclose(f);
  f = nullptr;
}

// An appended patch file goes back to the bytes it had before the run: the
// earlier entries are never touched, so cutting the file at the new entry and
// putting back its count and total CRC is enough.
static bool restore_patch_file(run_state& run) {
  if (truncate(run.patch_name, run.entry_pos) != 0) return false;
  FILE* f = std::fopen(run.patch_name, "r+b");
  if (!f) return false;
  // Rewrite the words only when they changed: a file system that is full, or
  // a size limit below the header, may refuse even these eight bytes.
  uint8_t now[8];
  bool ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fread(now, 1, 8, f) == 8;
  if (!ok || std::memcmp(now, run.saved_words, 8) != 0)
    ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(run.saved_words, 1, 8, f) == 8;
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  return (std::fclose(f) == 0) && ok;
}

void fatal_exit(const char* message, int code, bool delete_patch) {
  run_state& run = the_run();
  // First, since sorting that may still be under way reads the buffers.
  release_index(run.index);
  release(run.old_buf);
  release(run.new_buf);
  release(run.patch_buf);
  release(run.io_buffer);
  release(run.arg_used);

  if (message) std::puts(message);

  close_stream(run.old_file);
  close_stream(run.new_file);
  close_stream(run.patch_file);

  if (delete_patch && run.patch_name) {
    if (run.patch_size == 0) {
      if (std::remove(run.patch_name) == 0) std::printf("File %s deleted.\n", run.patch_name);
    } else if (run.appending) {
      if (restore_patch_file(run))
        std::printf("File %s restored.\n", run.patch_name);
      else
        std::printf("File %s could not be restored.\n", run.patch_name);
    }
  }
  std::fflush(stdout);
  raise_pending_interrupt();
  std::exit(code);
}

void internal_error(const char* number) {
  std::printf("\naborted - internal error #");
  fatal_exit(number, rc_failed, true);
}
