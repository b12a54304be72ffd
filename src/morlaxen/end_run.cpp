#include "morlaxen/end_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/seams.h"
#include "files/file_identity.h"
#include "files/replacement.h"
#include "match/index.h"
#include "morlaxen/interrupt.h"
#include "morlaxen/run_state.h"
#include "shell/process_end.h"

template <typename T>
static void release(T*& p) {
  std::free(p);
  p = nullptr;
}

static void close_stream(FILE*& f) {
  if (f) seam_fclose(f);
  f = nullptr;
}

// The patch file under its name is still the one the run opened, untouched
// since it was loaded: the only file a failed run may delete (one it
// created, still empty), or report as restored (its new version was never
// put in its place).
static bool still_the_loaded_patch_file(const run_state& run) {
  file_stamp now;
  return !run.patch_target.empty() && stamp_of_name(run.patch_target.c_str(), now) &&
         now == run.patch_stamp;
}

void end_run(const char* message, int code, bool delete_patch) {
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
  close_stream(run.patch_loaded);
  // An unfinished new version of the patch file never takes its name.
  discard_replacement(run.result_file);

  if (delete_patch && run.patch_name && still_the_loaded_patch_file(run)) {
    if (run.patch_size == 0) {
      if (unlink(run.patch_target.c_str()) == 0) std::printf("File %s deleted.\n", run.patch_name);
    } else if (run.appending) {
      std::printf("File %s restored.\n", run.patch_name);
    }
  }
  end_process(code, pending_interrupt());
}

void internal_error(const char* number) {
  std::printf("\naborted - internal error #");
  end_run(number, rc_failed, true);
}

void check_interrupt() {
  if (pending_interrupt() == 0) return;
  std::printf("\r\x1b[K");
  end_run("*** Break", rc_failed, true);
}
