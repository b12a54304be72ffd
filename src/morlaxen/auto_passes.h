// What both AUTO optimizers share: the passes in their order, the console
// lines of a pass, and the rule that keeps the smallest pass.
#pragma once
#include <cstdint>
#include <cstdio>

#include "coder/auto_plan.h"
#include "match/coding_pass.h"
#include "morlaxen/settings.h"

// What an optimizer hands the driver: the kept pass's type and size.
struct auto_result {
  int32_t type = 0;
  int32_t patchsize = 0;
  uint32_t blocks = 0;
};

// A pass's result and the temporary file its stream is kept in.
struct pass_record {
  coder_result result;
  coding_mode type = mode_1;  // MODE 1 to 4 write the stream type of their number
  int32_t vary = 0;
  FILE* stream = nullptr;
};

// The line of a pass, of `count` in all, that replaces the line above it.
void print_pass_line(const run_settings& settings, const auto_pass& pass, int count);
// With VERBOSE: the pass's size at the end of its line.
void print_pass_size(int32_t patchsize);
void print_identical_files();
void print_best_pass(const pass_record& best);

// The trial replaces the best when there is none yet or it is strictly
// smaller, so that of equal sizes the earlier pass stays.
inline bool replaces_best(const pass_record& best, const pass_record& trial) {
  return trial_replaces_best(best.result.patchsize, trial.result.patchsize);
}

// For the stop_waiting of a pass on the main thread: an interrupt is
// recorded, so the run is about to end.
bool interrupt_recorded(void*);

// The start of a pass: its thresholds in `pass` (the run's, which keeps the
// last pass's after the optimizer), its line, an empty match cache, and the
// trial with its temporary file (a null stream when none could be had: the
// caller ends the run).
pass_record begin_pass(const run_settings& settings, coding_pass& pass, const auto_pass& p,
                       int count, int32_t patchsize_limit);

// The end of a pass: keep or discard (`before_drop` runs before the best's
// stream is closed for a smaller trial, `kept` once the trial is the best),
// the size with VERBOSE, and whether the optimizer stops after it, a kept
// pass without literal run, with that line.
template <typename Drop, typename Kept>
bool settle_pass(const run_settings& settings, pass_record& best, const pass_record& trial,
                 Drop before_drop, Kept kept) {
  if (replaces_best(best, trial)) {
    if (best.stream) {
      before_drop();
      std::fclose(best.stream);
    }
    best = trial;
    kept();
  } else {
    std::fclose(trial.stream);
  }
  if (settings.verbose) print_pass_size(trial.result.patchsize);
  if (best.result.no_literal != 1) return false;
  if (settings.verbose) print_identical_files();
  return true;
}

// The entry values of the kept pass; with VERBOSE and DEEP, its line.
auto_result kept_result(const run_settings& settings, const pass_record& best);
