#include "api/entry_coding.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "coder/auto_plan.h"
#include "coder/coder.h"
#include "format/container_layout.h"
#include "match/coding_inputs.h"
#include "match/index.h"

namespace {

// The index lives for one call and is released on every way out of it.
struct held_index {
  position_index index;
  ~held_index() { release_index(index); }
};

// The share of the work done: each pass of AUTO is one step.
// The memory a pass of AUTO codes into, released on every way out.
struct held_bytes {
  byte_sink sink = memory_sink(nullptr, 0, 0);
  ~held_bytes() { std::free(sink.buffer); }
};

struct progress_state {
  mlx_context* ctx;
  int step = 0;
  int steps = 1;
};

void on_progress(void* context, long percent, const coder_checkpoint*) {
  progress_state& p = *static_cast<progress_state*>(context);
  report_progress(*p.ctx, int((p.step * 100L + percent) / p.steps));
}

bool should_stop(void* context) {
  return stop_requested(*static_cast<progress_state*>(context)->ctx);
}

coder_hooks hooks_of(progress_state& p) {
  coder_hooks hooks;
  hooks.context = &p;
  hooks.on_progress = on_progress;
  hooks.should_stop = should_stop;
  return hooks;
}

// What ended a pass early, or MLX_OK.
mlx_status cut_short(mlx_context& ctx, const coder_result& result) {
  if (result.stopped) return finish(ctx, MLX_E_CANCELLED);
  if (result.position_error)
    return finish(ctx, MLX_E_INTERNAL, "Internal error %s.", result.position_error);
  if (result.too_large) return finish(ctx, MLX_E_TOO_LARGE, "The patch file would reach 2 GiB.");
  return MLX_OK;
}

void set_thresholds(coding_pass& pass, int32_t vary) {
  pass.min_gain = default_min_gain + vary;
  pass.min_block = default_min_block + vary;
}

}  // namespace

int32_t program_vary(long vary) {
  // The thresholds are 3 + VARY and 10 + VARY, as the command line sets them.
  constexpr long vary_limit = INT32_MAX - 10;
  if (vary < -3) vary = -3;
  if (vary > vary_limit) vary = vary_limit;
  return int32_t(vary);
}

mlx_status code_entry_stream(mlx_context& ctx, const entry_request& request, byte_sink& out,
                             entry_coded& coded) {
  held_index held;
  const coding_files files{request.old_data, request.old_size,   request.new_data,
                           request.new_size, request.patch_data, request.patch_size};
  const coding_mode mode = build_index(index_input_for(request.mode, files), held.index).mode;
  const pass_input in = pass_input_for(files, &held.index);

  // One pass, reused by the passes of AUTO as the program's sequential
  // optimizer reuses its own: the finders empty its memo where a pass begins.
  std::unique_ptr<coding_pass> pass(new (std::nothrow) coding_pass);
  if (!pass) return finish(ctx, MLX_E_NO_MEMORY);
  const int32_t limit = INT32_MAX - 4 - request.entry_pos;
  progress_state progress{&ctx};

  if (mode != mode_auto) {
    set_thresholds(*pass, request.vary);
    coder_result result;
    result.patchsize_limit = limit;
    code_stream(variant_of(mode), in, *pass, result, out, hooks_of(progress));
    if (mlx_status s = cut_short(ctx, result); s != MLX_OK) return s;
    coded.type = stream_type_of(mode);
    coded.patchsize = result.patchsize;
    coded.blocks = result.blocks;
    return MLX_OK;
  }

  // AUTO: the first of the smallest passes kept. The first pass codes into
  // the sink, each later one into memory of its own, whose bytes replace
  // the sink's when it is smaller; so no pass is coded twice, and the bytes
  // are those the program copies from the kept pass's temporary file.
  auto_pass plan[max_auto_passes];
  const int count = plan_auto_passes(request.deep, plan);
  progress.steps = count;
  const size_t start = out.used;
  held_bytes trial_bytes;
  int best = -1;
  coder_result best_result;
  best_result.patchsize = 0;
  for (int i = 0; i < count; ++i) {
    progress.step = i;
    set_thresholds(*pass, plan[i].vary);
    pass->cache.new_pos = -1;
    coder_result trial;
    trial.patchsize_limit = limit;
    byte_sink& into = best < 0 ? out : trial_bytes.sink;
    trial_bytes.sink.used = 0;
    code_stream(variant_of(plan[i].mode), in, *pass, trial, into, hooks_of(progress));
    if (mlx_status s = cut_short(ctx, trial); s != MLX_OK) return s;
    if (into.failed) return finish(ctx, MLX_E_NO_MEMORY);
    if (trial_replaces_best(best_result.patchsize, trial.patchsize)) {
      if (best >= 0) {
        out.used = start;
        sink_write(out, trial_bytes.sink.buffer, trial_bytes.sink.used);
      }
      best = i;
      best_result = trial;
    }
    if (auto_ends_after(best_result.no_literal)) break;
  }
  coded.type = stream_type_of(plan[best].mode);
  coded.patchsize = best_result.patchsize;
  coded.blocks = best_result.blocks;
  return MLX_OK;
}
