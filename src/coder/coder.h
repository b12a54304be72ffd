// The coders: one pass over the new file, writing literal runs and copies in
// the format of their type to `out`. `result.patchsize` grows by every byte
// written and `result.blocks` counts the commands. They print a percentage,
// or with trace one line per command, and never flush or close `out`.
#pragma once
#include <cstdint>
#include <cstdio>

#include "run_state/coding_pass.h"

void code_mode1(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_mode2(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_mode3(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_mode4(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);
void code_quick(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out);

// What sets the five coders apart.
struct coder_variant {
  int32_t type = 3;  // format written
  bool (*find)(const pass_input&, coding_pass&) = nullptr;
  int32_t run_limit = 0xFFFFFF;
  bool tracks_no_literal = false;  // sets result.no_literal
  bool names_patch_file = false;   // trace lines give patch file offsets for its positions
  bool quick_only = false;         // type 3 one-byte position form only
  // Internal error number for a position the format cannot code; the finders
  // never offer one, so this is a guard.
  const char* position_error = nullptr;
};

// The variant of MODE 1 to 4, or of quick mode for mode_quick.
coder_variant variant_of(int32_t mode);

// The loop every coder runs: from new_pos 0 and old_cursor 0 to the end of
// the new file.
void code_stream(const coder_variant& variant, const pass_input& in, coding_pass& pass,
                 coder_result& result, FILE* out);
