/*
 * Tries the modes in turn on the same input and keeps the smallest result. auto_optimize gives
 * each trial its own temporary stream, closes the loser's after each comparison and hands the
 * winner to copy_kept_stream, which writes it to run.patch_file. The trials share run.pass, so its
 * thresholds and cached position are set anew before each one. Failures here end the run with the
 * delete flag set, so that the patch file is removed or put back.
 */
#include "cli/auto_optimize.h"

#include <cstdio>

#include "cli/fatal_exit.h"
#include "cli/interrupt.h"
#include "cli/run_driver.h"
#include "coder/coder.h"
#include "run_state/seams.h"

static void run_coder(int32_t mode, const pass_input& in, coding_pass& pass, coder_result& r) {
  switch (mode) {
    case 1: code_mode1(in, pass, r, r.stream); break;
    case 2: code_mode2(in, pass, r, r.stream); break;
    case 3: code_mode3(in, pass, r, r.stream); break;
    default: code_mode4(in, pass, r, r.stream); break;
  }
}

void copy_kept_stream(run_state& run, const coder_result& best) {
  // Seeking also writes out what the stream still buffers, so the error test has to follow it.
  std::fseek(best.stream, 0, SEEK_SET);
  // A temporary file that lost bytes on the way out must not be copied as if whole.
  if (seam_ferror(best.stream)) fatal_exit("Error while reading temporary file", rc_failed, true);
  // Each trial starts its patchsize at 20, and those bytes are not in the stream: a patchsize of
  // 120 means 100 bytes to copy.
  uint32_t remaining = uint32_t(best.patchsize - 20);
  while (remaining > 0) {
    uint32_t n = remaining < run.io_buffer_size ? remaining : run.io_buffer_size;
    if (std::fread(run.io_buffer, 1, n, best.stream) < n)
      fatal_exit("Error while reading temporary file", rc_failed, true);
    if (seam_fwrite(run.io_buffer, 1, n, run.patch_file) < n) {
      std::printf("Error while writing %s\n", run.set.patch_name);
      fatal_exit(nullptr, rc_failed, true);
    }
    remaining -= n;
    check_interrupt();
  }
}

auto_result auto_optimize(run_state& run) {
  const settings& set = run.set;
  const pass_input in = make_pass_input(run);
  coder_result best;
  best.patchsize = 0;
  const int vary_low = set.deep ? -1 : 0;
  const int vary_high = set.deep ? 1 : 0;

  bool stop = false;
  for (int32_t m = 1; m <= 4 && !stop; ++m) {
    for (int v = vary_low; v <= vary_high && !stop; ++v) {
      // With v at -1, 0 and 1 the pairs of thresholds are 2 and 9, 3 and 10, 4 and 11.
      run.pass.min_gain = 3 + v;
      run.pass.min_block = 10 + v;
      if (set.deep)
        std::printf("\r\x1b[1A\x1b[K Pass %2d of %2d\n", 3 * (m - 1) + v + 2, 12);
      else
        std::printf("\r\x1b[1A\x1b[K Pass %d of %d\n", m, 4);
      // The cache lives in run.pass from trial to trial; -1 is no offset in the new file, so it
      // cannot match a position of the next pass.
      run.pass.cache.new_pos = -1;

      coder_result trial;
      trial.patchsize = 20;
      trial.blocks = 0;
      trial.type = m;
      trial.stream = seam_tmpfile();
      trial.vary = v;
      trial.no_literal = 0;
      trial.patchsize_limit = entry_limit(run);
      if (!trial.stream) fatal_exit("Cannot open temporary file.", rc_failed, true);

      run_coder(m, in, run.pass, trial);
      check_interrupt();
      // The other passes code the same bytes with about the same overhead;
      // near 2 GiB the run is refused rather than tried four times.
      if (trial.too_large) entry_too_large(run);

      // Zero means that no trial has been kept yet; a trial's own count starts at 20.
      if (best.patchsize == 0) {
        best = trial;
      } else if (trial.patchsize < best.patchsize) {
        // The assignment copies the FILE pointer, so the former best stream is closed first, or
        // its handle would be lost.
        std::fclose(best.stream);
        best = trial;
      } else {
        std::fclose(trial.stream);
      }

      if (set.verbose) std::printf("\r\x1b[1A\x1b[14C%8ld\n\n", long(trial.patchsize));

      if (best.no_literal == 1) {
        if (set.verbose) std::puts("\x1b[1A Oldfile and newfile are identical.\n");
        stop = true;
      }
    }
  }

  auto_result r;
  r.type = best.type;
  r.patchsize = best.patchsize;
  r.blocks = best.blocks;
  if (set.verbose && set.deep)
    std::printf("\x1b[1A Best result with MODE %ld VARY %d.\n\n", long(best.type), best.vary);

  copy_kept_stream(run, best);
  return r;
}
