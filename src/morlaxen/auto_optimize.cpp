#include "morlaxen/auto_optimize.h"

#include <sched.h>

#include <cstdio>

#include "base/seams.h"
#include "coder/coder.h"
#include "morlaxen/auto_parallel.h"
#include "morlaxen/auto_passes.h"
#include "morlaxen/coder_console.h"
#include "morlaxen/fatal_exit.h"
#include "morlaxen/interrupt.h"
#include "morlaxen/run_driver.h"

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

auto_result auto_optimize(run_state& run) {
  const int passes = run.set.deep ? 12 : 4;
  const int cores = usable_cores();
  if (cores > 1) return auto_optimize_parallel(run, cores < passes ? cores : passes);
  return auto_optimize_sequential(run);
}

void copy_kept_stream(run_state& run, FILE* stream, int32_t patchsize) {
  std::fseek(stream, 0, SEEK_SET);
  // A temporary file that lost bytes on the way out must not be copied as if whole.
  if (seam_ferror(stream)) fatal_exit("Error while reading temporary file", rc_failed, true);
  uint32_t remaining = uint32_t(patchsize - 20);
  while (remaining > 0) {
    uint32_t n = remaining < run.io_buffer_size ? remaining : run.io_buffer_size;
    if (std::fread(run.io_buffer, 1, n, stream) < n)
      fatal_exit("Error while reading temporary file", rc_failed, true);
    if (seam_fwrite(run.io_buffer, 1, n, run.patch_file) < n) {
      std::printf("Error while writing %s\n", run.set.patch_name);
      fatal_exit(nullptr, rc_failed, true);
    }
    remaining -= n;
    check_interrupt();
  }
}

auto_result auto_optimize_sequential(run_state& run) {
  const settings& set = run.set;
  const pass_input in = make_pass_input(run);
  auto_pass passes[max_auto_passes];
  const int count = plan_auto_passes(set.deep, passes);
  const coder_hooks console = console_hooks();
  pass_record best;
  best.result.patchsize = 0;

  for (int i = 0; i < count; ++i) {
    const auto_pass& p = passes[i];
    run.pass.min_gain = 3 + p.vary;
    run.pass.min_block = 10 + p.vary;
    print_pass_line(set, p, count);
    run.pass.cache.new_pos = -1;

    pass_record trial;
    trial.type = p.mode;
    trial.vary = p.vary;
    trial.stream = seam_tmpfile();
    trial.result.patchsize_limit = entry_limit(run);
    if (!trial.stream) fatal_exit("Cannot open temporary file.", rc_failed, true);

    byte_sink out = stream_sink(trial.stream);
    code_stream(variant_of(p.mode), in, run.pass, trial.result, out, console);
    end_run_if_cut_short(trial.result);
    check_interrupt();
    // The other passes code the same bytes with about the same overhead;
    // near 2 GiB the run is refused rather than tried four times.
    if (trial.result.too_large) entry_too_large(run);

    if (replaces_best(best, trial)) {
      if (best.stream) std::fclose(best.stream);
      best = trial;
    } else {
      std::fclose(trial.stream);
    }

    if (set.verbose) print_pass_size(trial.result.patchsize);

    if (best.result.no_literal == 1) {
      if (set.verbose) print_identical_files();
      break;
    }
  }

  auto_result r;
  r.type = best.type;
  r.patchsize = best.result.patchsize;
  r.blocks = best.result.blocks;
  if (set.verbose && set.deep) print_best_pass(best);

  copy_kept_stream(run, best.stream, best.result.patchsize);
  return r;
}
