/*
 * Prepares each pass of the AUTO optimizers, draws its console lines and reports the winner.
 * begin_pass runs before the coder, kept_result after the last comparison. The console lines first
 * step up one row, so they rely on where the previous output left the cursor.
 */
#include "morlaxen/auto_passes.h"

#include "base/seams.h"
#include "morlaxen/interrupt.h"

void print_pass_line(const run_settings& settings, const auto_pass& pass, int count) {
  // MODE 2 with VARY 0 is shown as pass 3 + 0 + 2 = 5.
  if (settings.deep)
    std::printf("\r\x1b[1A\x1b[K Pass %2d of %2d\n", 3 * (pass.mode - 1) + pass.vary + 2, count);
  else
    std::printf("\r\x1b[1A\x1b[K Pass %d of %d\n", pass.mode, count);
}

void print_pass_size(int32_t patchsize) {
  // The second newline leaves a spare row, so the next pass line, which steps up one, keeps this
  // size visible.
  std::printf("\r\x1b[1A\x1b[14C%8ld\n\n", long(patchsize));
}

void print_identical_files() { std::puts("\x1b[1A Oldfile and newfile are identical.\n"); }

void print_best_pass(const pass_record& best) {
  std::printf("\x1b[1A Best result with MODE %ld VARY %d.\n\n", long(best.type), int(best.vary));
}

pass_record begin_pass(const run_settings& settings, coding_pass& pass, const auto_pass& p,
                       int count, int32_t patchsize_limit) {
  pass.min_gain = default_min_gain + p.vary;
  pass.min_block = default_min_block + p.vary;
  print_pass_line(settings, p, count);
  pass.cache.new_pos = -1;
  pass_record trial;
  trial.type = p.mode;
  trial.vary = p.vary;
  trial.result.patchsize_limit = patchsize_limit;
  trial.stream = seam_tmpfile();
  return trial;
}

auto_result kept_result(const run_settings& settings, const pass_record& best) {
  auto_result r;
  r.type = best.type;
  r.patchsize = best.result.patchsize;
  r.blocks = best.result.blocks;
  if (settings.verbose && settings.deep) print_best_pass(best);
  return r;
}

bool interrupt_recorded(void*) { return pending_interrupt() != 0; }
