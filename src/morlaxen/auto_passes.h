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
