// The coders: one pass over the new file, writing literal runs and copies in
// the format of their type to a sink. `result.patchsize` grows by every byte
// written and `result.blocks` counts the commands. They print nothing and end
// nothing: the percentage, or with trace one line per command, goes to the
// caller's hooks, which can also ask a pass to stop; a position the type
// cannot code comes back in `result.position_error`.
#pragma once
#include <cstdint>
#include <cstdio>

#include "coder/byte_sink.h"
#include "format/coding_mode.h"
#include "format/container_layout.h"
#include "match/coding_pass.h"

// The state of a pass at the start of a command: a pass resumed from it
// codes the rest of the new file exactly as the whole pass did.
struct coder_checkpoint {
  int32_t new_pos = 0;
  int32_t old_cursor = 0;
  int32_t patchsize = entry_fixed_patchsize;
  uint32_t blocks = 0;
  int32_t no_literal = 0;
  match_cache cache;
};

struct coder_hooks {
  void* context = nullptr;
  // The percentage of the new file reached, each time it changes (never with
  // trace). `at` is the state there when the change falls on the start of a
  // command, null inside a literal run.
  void (*on_progress)(void* context, long percent, const coder_checkpoint* at) = nullptr;
  // With trace: the line of each command, before its bytes go out.
  void (*on_trace)(void* context, const char* line) = nullptr;
  // Asked before every command; true ends the pass there (result.stopped).
  bool (*should_stop)(void* context) = nullptr;
};

void code_mode1(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks = {});
void code_mode2(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks = {});
void code_mode3(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks = {});
void code_mode4(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks = {});
void code_quick(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks = {});

// What sets the five coders apart.
struct coder_variant {
  int32_t type = 3;  // format written
  bool (*find)(const pass_input&, coding_pass&) = nullptr;
  // Optional: the end of the stretch from pass.new_pos on where `find` would
  // answer no without changing the pass (pass.new_pos itself when it does
  // not know); a literal run steps over it at once. It may update what the
  // finder keeps in the pass, never an answer.
  int32_t (*known_misses)(const pass_input&, coding_pass&) = nullptr;
  int32_t run_limit = 0xFFFFFF;
  bool tracks_no_literal = false;  // sets result.no_literal
  bool names_patch_file = false;   // trace lines give patch file offsets for its positions
  bool quick_only = false;         // type 3 one-byte position form only
  // Internal error number for a position the format cannot code; the finders
  // never offer one, so this is a guard.
  const char* position_error = nullptr;
};

// The variant of MODE 1 to 4, or of quick mode for mode_quick.
coder_variant variant_of(coding_mode mode);

// The loop every coder runs: from new_pos 0 and old_cursor 0 to the end of
// the new file.
void code_stream(const coder_variant& variant, const pass_input& in, coding_pass& pass,
                 coder_result& result, byte_sink& out, const coder_hooks& hooks = {});

// The same into a stdio stream (null: the bytes are only counted).
void code_stream(const coder_variant& variant, const pass_input& in, coding_pass& pass,
                 coder_result& result, FILE* out, const coder_hooks& hooks = {});

// The same loop from a checkpoint of an earlier pass with the same variant,
// input and thresholds, up to the first command that starts at or after
// `until`: the bytes of that stretch of the stream, and `result` as that pass
// had it there. `pass` should be fresh, or come from the same pass.
void code_from(const coder_variant& variant, const pass_input& in, coding_pass& pass,
               coder_result& result, byte_sink& out, const coder_checkpoint& from, int32_t until,
               const coder_hooks& hooks = {});
