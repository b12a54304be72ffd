// Placeholders for the pieces that are not on this branch yet; each goes when
// its real definition arrives.
#include <cstdio>

#include "coder/coder.h"
#include "match/finders.h"
#include "match/index.h"

void code_mode1(const pass_input&, coding_pass&, coder_result&, FILE*) {}
void code_mode2(const pass_input&, coding_pass&, coder_result&, FILE*) {}
void code_mode3(const pass_input&, coding_pass&, coder_result&, FILE*) {}
void code_mode4(const pass_input&, coding_pass&, coder_result&, FILE*) {}
void code_quick(const pass_input&, coding_pass&, coder_result&, FILE*) {}
int32_t build_index(const index_input& in, position_index&) { return in.mode; }
