/*
 * Turns the new file into copy and literal commands, one per turn of run_loop. At the start of a
 * command the variant's finder is asked; a hit goes to write_copy, a miss to write_literal_run,
 * which asks again at later positions until a hit, the run limit or the end of the file. Position,
 * cursor and found match travel in the coding_pass, sizes and outcomes in the coder_result.
 * code_stream starts position and cursor at zero, code_from loads them from a checkpoint, and the
 * code_mode functions only pick a variant.
 */
#include "coder/coder.h"

#include <algorithm>

#include "format/coding_mode.h"
#include "format/command_bytes.h"
#include "match/finders.h"

namespace {

// Reports the percentage for `new_pos` when it differs from the last one.
// It keeps the stretch of positions that share the percentage shown, so
// that the division is made only where the value changes, not at every
// byte of a literal run.
struct progress {
  int32_t new_size;
  bool trace;
  const coder_hooks& hooks;
  long shown = 200;  // no percentage takes this value
  // [same_from, same_to): the positions whose percentage is `shown`.
  int64_t same_from = 1, same_to = 0;

  // The stretch starts out empty, so the first query answers yes; with trace the answer stays no,
  // which keeps percentages out of traced passes.
  bool changes_at(int32_t new_pos) const {
    return !trace && (new_pos < same_from || new_pos >= same_to);
  }

  void check(int32_t new_pos, const coder_checkpoint* at) {
    if (changes_at(new_pos)) report(new_pos, at);
  }

  // Reports every change that a visit of each position after the current one
  // up to `to` would report, inside a literal run.
  void advance(int32_t to) {
    while (!trace && same_to <= to) report(int32_t(same_to), nullptr);
  }

  void report(int32_t new_pos, const coder_checkpoint* at) {
    // With new_size 300, position 4 gives p = 1 and the stretch [3, 6), from (300 + 99) / 100 and
    // (600 + 99) / 100. In 32 bits the product by 100 would overflow for large files.
    const int64_t n = new_size;
    const long p = long(int64_t(new_pos) * 100 / n);
    // p = floor(100 pos / n) exactly for ceil(p n / 100) <= pos < ceil((p + 1) n / 100).
    same_from = (p * n + 99) / 100;
    same_to = ((p + 1) * n + 99) / 100;
    if (p == shown) return;
    shown = p;
    if (hooks.on_progress) hooks.on_progress(hooks.context, p, at);
  }
};

void trace_line(const coder_hooks& hooks, const char* line) {
  if (hooks.on_trace) hooks.on_trace(hooks.context, line);
}

// Counts n more bytes of the entry, unless that passes its limit.
void grow(coder_result& result, int64_t n) {
  // The sum is taken in 64 bits, so it cannot wrap. Past the limit patchsize keeps its last value
  // although the bytes have gone to the sink, and run_loop starts no further command.
  if (int64_t(result.patchsize) + n > result.patchsize_limit)
    result.too_large = true;
  else
    result.patchsize = int32_t(result.patchsize + n);
}

void write_copy(const coder_variant& v, const pass_input& in, coding_pass& pass,
                coder_result& result, byte_sink& out, const coder_hooks& hooks) {
  const int32_t start = pass.new_pos;
  const int32_t length = pass.m.length;
  const int32_t position = pass.m.position;
  // old_cursor, unlike new_pos, must stay put until encode_copy has measured the distance from it.
  pass.new_pos = start + length;
  if (in.trace) {
    // Positions from old_size on address the patch file: with old_size 1000, position 1012 is its
    // offset 12.
    const bool in_patch = v.names_patch_file && position >= in.old_size;
    char line[160];
    std::snprintf(line, sizeof line, "%8ld match: %8ld bytes from position %8ld in %s\n",
                  long(start), long(length), long(in_patch ? position - in.old_size : position),
                  in_patch ? in.patch_name : in.old_name);
    trace_line(hooks, line);
  }
  uint8_t bytes[max_command_bytes];
  const int size = encode_copy(v.type, length, position, pass.old_cursor, v.quick_only, bytes);
  if (size == 0) {
    // Only type 3 lacks a form for some positions, and its coders name their
    // error; for the others only a length no finder offers gets here. The
    // header goes out before the pass ends, as with any copy.
    uint8_t flag = 0;
    const int header = encode_copy_header(v.type, length, flag, bytes);
    sink_write(out, bytes, size_t(header));
    grow(result, header);
    result.position_error = v.position_error ? v.position_error : "1";
    return;
  }
  sink_write(out, bytes, size_t(size));
  grow(result, size);
  pass.old_cursor = position + length;
  ++result.blocks;
}

// Measures the run by walking pass.new_pos ahead, then goes back to the start and writes header
// and bytes. The first byte is taken unasked, because run_loop has just had a miss there. A match
// that ends the run is not coded here: run_loop asks for it again at the same position.
void write_literal_run(const coder_variant& v, const pass_input& in, coding_pass& pass,
                       coder_result& result, progress& shown, byte_sink& out,
                       const coder_hooks& hooks) {
  const int32_t start = pass.new_pos;
  int32_t n = 0;
  if (v.tracks_no_literal) result.no_literal = 0;
  for (;;) {
    ++pass.new_pos;
    ++n;
    // Checked before the end test, so that a run reaching the end of the new file still reports
    // 100.
    shown.check(pass.new_pos, nullptr);
    if (pass.new_pos >= in.new_size || n >= v.run_limit) break;
    if (v.known_misses) {
      // The positions the finder already knows to hold no copy are passed
      // over as the byte-by-byte walk would pass them, percentages included.
      const int32_t misses_to = v.known_misses(in, pass);
      if (misses_to > pass.new_pos) {
        const int32_t to = std::min({misses_to, in.new_size, start + v.run_limit});
        shown.advance(to);
        // n stays equal to pass.new_pos - start, so the end and limit tests work after a jump as
        // after single steps.
        n += to - pass.new_pos;
        pass.new_pos = to;
        if (pass.new_pos >= in.new_size || n >= v.run_limit) break;
      }
    }
    if (v.find(in, pass)) break;
  }
  pass.new_pos = start;
  if (in.trace) {
    char line[64];
    std::snprintf(line, sizeof line, "%8ld data:  %8ld byte%c\n", long(start), long(n),
                  n > 1 ? 's' : ' ');
    trace_line(hooks, line);
  }
  uint8_t header[max_command_bytes];
  const int size = encode_literal_header(v.type, n, header);
  sink_write(out, header, size_t(size));
  sink_write(out, in.new_data + start, size_t(n));
  // Header and data are counted in one step, so a run that passes the limit adds nothing to
  // patchsize.
  grow(result, int64_t(size) + n);
  pass.new_pos = start + n;
  ++result.blocks;
}

// These wrappers fix the last argument of find_match, so that each fits the two-argument find
// pointer of coder_variant.
bool find_type1(const pass_input& in, coding_pass& pass) { return find_match(in, pass, 1); }
bool find_type2(const pass_input& in, coding_pass& pass) { return find_match(in, pass, 2); }
bool find_type4(const pass_input& in, coding_pass& pass) { return find_match(in, pass, 4); }

void run_loop(const coder_variant& v, const pass_input& in, coding_pass& pass, coder_result& result,
              byte_sink& out, const coder_hooks& hooks, int32_t until) {
  // An entry that starts out above its limit gets no command at all.
  if (result.patchsize > result.patchsize_limit) result.too_large = true;
  progress shown{in.new_size, in.trace, hooks};
  coder_checkpoint here;
  while (pass.new_pos < until && !result.too_large && !result.position_error) {
    if (hooks.should_stop && hooks.should_stop(hooks.context)) {
      result.stopped = true;
      return;
    }
    // The state is saved before find runs, since find may change the pass, and only where a
    // percentage is due, which spares copying the cache at other commands. shown.check tests the
    // same condition, so it never hands on an outdated checkpoint.
    if (hooks.on_progress && shown.changes_at(pass.new_pos)) {
      here.new_pos = pass.new_pos;
      here.old_cursor = pass.old_cursor;
      here.patchsize = result.patchsize;
      here.blocks = result.blocks;
      here.no_literal = result.no_literal;
      here.cache = pass.cache;
    }
    shown.check(pass.new_pos, &here);
    if (v.find(in, pass))
      write_copy(v, in, pass, result, out, hooks);
    else
      write_literal_run(v, in, pass, result, shown, out, hooks);
  }
}

}  // namespace

// patchsize is not reset here: counting goes on from the value the caller brings in `result`.
void code_stream(const coder_variant& v, const pass_input& in, coding_pass& pass,
                 coder_result& result, byte_sink& out, const coder_hooks& hooks) {
  pass.new_pos = 0;
  pass.old_cursor = 0;
  result.blocks = 0;
  // The first literal run clears this, so a tracked pass made of copies alone ends with 1.
  if (v.tracks_no_literal) result.no_literal = 1;
  run_loop(v, in, pass, result, out, hooks, in.new_size);
}

void code_stream(const coder_variant& v, const pass_input& in, coding_pass& pass,
                 coder_result& result, FILE* out, const coder_hooks& hooks) {
  uint8_t gathered[1 << 14];
  byte_sink sink = out ? gathering_stream_sink(out, gathered, sizeof gathered) : counting_sink();
  code_stream(v, in, pass, result, sink, hooks);
  // The tail must go out while `gathered` still exists; the answer is dropped because a stream
  // keeps its own error state.
  sink_flush(sink);
}

void code_from(const coder_variant& v, const pass_input& in, coding_pass& pass,
               coder_result& result, byte_sink& out, const coder_checkpoint& from, int32_t until,
               const coder_hooks& hooks) {
  pass.new_pos = from.new_pos;
  pass.old_cursor = from.old_cursor;
  pass.cache = from.cache;
  // Only the counters are restored. A `result` that still has too_large or position_error set
  // would end run_loop before its first command.
  result.patchsize = from.patchsize;
  result.blocks = from.blocks;
  result.no_literal = from.no_literal;
  run_loop(v, in, pass, result, out, hooks, until);
}

coder_variant variant_of(coding_mode mode) {
  coder_variant v;
  v.type = stream_type_of(mode);
  switch (mode) {
    case 1:
      v.find = find_type1;
      v.tracks_no_literal = true;
      v.names_patch_file = true;
      break;
    case 2:
      v.find = find_type2;
      // A longer stretch without a match becomes several commands, as run_loop starts a new run
      // where the limit cut the last one.
      v.run_limit = max_run_length(2);
      v.names_patch_file = true;
      break;
    case 3:
      v.find = find_match_mode3;
      v.position_error = "1";
      break;
    case 4:
      v.find = find_type4;
      v.names_patch_file = true;
      break;
    default:
      v.find = find_match_quick;
      v.known_misses = quick_known_misses;
      v.quick_only = true;
      v.position_error = "2";
  }
  return v;
}

static void code_to_stream(coding_mode mode, const pass_input& in, coding_pass& pass,
                           coder_result& result, FILE* out, const coder_hooks& hooks) {
  code_stream(variant_of(mode), in, pass, result, out, hooks);
}

void code_mode1(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks) {
  code_to_stream(mode_1, in, pass, result, out, hooks);
}

void code_mode2(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks) {
  code_to_stream(mode_2, in, pass, result, out, hooks);
}

void code_mode3(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks) {
  code_to_stream(mode_3, in, pass, result, out, hooks);
}

void code_mode4(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks) {
  code_to_stream(mode_4, in, pass, result, out, hooks);
}

void code_quick(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out,
                const coder_hooks& hooks) {
  code_to_stream(mode_quick, in, pass, result, out, hooks);
}
