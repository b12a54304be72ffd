// The coders: one pass over the new file, writing literal runs and copies in
// the format of their type to `out`. `result.patchsize` grows by every byte
// written and `result.blocks` counts the commands. They print a percentage,
// or with trace one line per command, and never flush or close `out`.
#pragma once
#include <cstdio>

#include "run_state/coding_pass.h"

void code_mode1(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_mode2(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_mode3(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_mode4(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_quick(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
