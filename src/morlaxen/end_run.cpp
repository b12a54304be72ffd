#include "morlaxen/end_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/seams.h"
#include "files/file_identity.h"
#include "files/replacement.h"
#include "match/index.h"
#include "morlaxen/failure_report.h"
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

// The patch file's name still holds `stamp`, the file as the run found or
// created it, untouched since.
static bool name_still_shows(const run_state& run, const file_stamp& stamp) {
  file_stamp now;
  return !run.patch_target.empty() && stamp_of_name(run.patch_target.c_str(), now) && now == stamp;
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
  if (code != rc_ok && message && !failure_told()) tell_failure_line(message, 0);

  close_stream(run.old_file);
  close_stream(run.new_file);
  close_stream(run.patch_file);
  close_stream(run.patch_loaded);
  // An unfinished new version of the patch file never takes its name.
  discard_replacement(run.result_file);

  // A failed run leaves no patch file it created, said only where the
  // failure is one of the writing phase; a file that was there before is
  // never removed, and once its new version was begun it is reported as
  // restored, as it was.
  if (code != rc_ok && run.patch_name) {
    if (run.created_patch) {
      if (name_still_shows(run, run.created_stamp) && unlink(run.patch_target.c_str()) == 0 &&
          delete_patch)
        std::printf("File %s deleted.\n", run.patch_name);
    } else if (delete_patch && run.replacing_existing && name_still_shows(run, run.patch_stamp)) {
      std::printf("File %s restored.\n", run.patch_name);
    }
  }
  end_process(code, pending_interrupt());
}

void internal_error(const char* number) {
  std::printf("\naborted - internal error #");
  char line[64];
  std::snprintf(line, sizeof line, "aborted - internal error #%s", number);
  tell_failure_line(line, 0);
  end_run(number, rc_failed, true);
}

void check_interrupt() {
  if (pending_interrupt() == 0) return;
  std::printf("\r\x1b[K");
  end_run("*** Break", rc_failed, true);
}
