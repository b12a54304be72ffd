#include "morlaxen/auto_sequential.h"

#include <cerrno>
#include <cstdio>

#include "base/seams.h"
#include "coder/coder.h"
#include "format/container_layout.h"
#include "morlaxen/auto_passes.h"
#include "morlaxen/coder_console.h"
#include "morlaxen/end_run.h"
#include "morlaxen/entry_limit.h"
#include "morlaxen/failure_report.h"

namespace {

// Appends the stream, chunk by chunk, to the patch file; `fill` puts the
// next chunk into `chunk` (the io buffer, or the bytes in memory) and
// returns where it is.
template <typename Fill>
void append_chunks(run_state& run, int32_t patchsize, Fill fill) {
  uint32_t remaining = uint32_t(patchsize - entry_fixed_patchsize);
  while (remaining > 0) {
    uint32_t n = remaining < run.io_buffer_size ? remaining : run.io_buffer_size;
    const uint8_t* chunk = fill(n);
    errno = 0;
    if (seam_fwrite(chunk, 1, n, run.patch_file) < n) {
      tell_failure(errno, "Error while writing %s\n", run.settings.patch_name);
      end_run(nullptr, rc_failed, true);
    }
    remaining -= n;
    check_interrupt();
  }
}

}  // namespace

void copy_kept_stream(run_state& run, FILE* stream, int32_t patchsize) {
  std::fseek(stream, 0, SEEK_SET);
  // A temporary file that lost bytes on the way out must not be copied as if whole.
  if (seam_ferror(stream)) end_run("Error while reading temporary file", rc_failed, true);
  append_chunks(run, patchsize, [&](uint32_t n) {
    if (std::fread(run.io_buffer, 1, n, stream) < n)
      end_run("Error while reading temporary file", rc_failed, true);
    return run.io_buffer;
  });
}

void copy_kept_bytes(run_state& run, const uint8_t* bytes, int32_t patchsize) {
  const uint8_t* next = bytes;
  append_chunks(run, patchsize, [&](uint32_t n) {
    const uint8_t* chunk = next;
    next += n;
    return chunk;
  });
}

auto_result auto_optimize_sequential(run_state& run) {
  const run_settings& settings = run.settings;
  const pass_input in = make_pass_input(run);
  auto_pass passes[max_auto_passes];
  const int count = plan_auto_passes(settings.deep, passes);
  const coder_hooks console = console_hooks();
  pass_record best;
  best.result.patchsize = 0;

  run.pass.stop_waiting = interrupt_recorded;
  for (int i = 0; i < count; ++i) {
    pass_record trial = begin_pass(settings, run.pass, passes[i], count, entry_limit(run));
    if (!trial.stream) end_run("Cannot open temporary file.", rc_failed, true);
    const auto_pass& p = passes[i];

    byte_sink out = stream_sink(trial.stream);
    code_stream(variant_of(p.mode), in, run.pass, trial.result, out, console);
    end_run_if_cut_short(trial.result);
    check_interrupt();
    // The other passes code the same bytes with about the same overhead;
    // near 2 GiB the run is refused rather than tried four times.
    if (trial.result.too_large) entry_too_large(run);

    if (settle_pass(
            settings, best, trial, [] {}, [] {}))
      break;
  }

  const auto_result r = kept_result(settings, best);
  copy_kept_stream(run, best.stream, best.result.patchsize);
  return r;
}
