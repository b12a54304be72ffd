#include "coder/coder.h"

#include "cli/fatal_exit.h"
#include "cli/interrupt.h"
#include "coder/format.h"
#include "match/finders.h"
#include "run_state/seams.h"
#include "run_state/settings.h"

namespace {

// Prints the percentage for `new_pos` when it differs from the last one shown.
struct progress {
  int32_t new_size;
  bool trace;
  long shown = 200;  // no percentage takes this value

  void check(int32_t new_pos) {
    if (trace) return;
    const long p = long(int64_t(new_pos) * 100 / new_size);
    if (p == shown) return;
    std::printf("\r%3ld%%", p);
    std::fflush(stdout);
    shown = p;
  }
};

// Counts n more bytes of the entry, unless that passes its limit.
void grow(coder_result& result, int64_t n) {
  if (int64_t(result.patchsize) + n > result.patchsize_limit)
    result.too_large = true;
  else
    result.patchsize = int32_t(result.patchsize + n);
}

void write_copy(const coder_variant& v, const pass_input& in, coding_pass& pass,
                coder_result& result, FILE* out) {
  const int32_t start = pass.new_pos;
  const int32_t length = pass.m.length;
  const int32_t position = pass.m.position;
  pass.new_pos = start + length;
  if (in.trace) {
    const bool in_patch = v.names_patch_file && position >= in.old_size;
    std::printf("%8ld match: %8ld bytes from position %8ld in %s\n", long(start), long(length),
                long(in_patch ? position - in.old_size : position),
                in_patch ? in.patch_name : in.old_name);
  }
  uint8_t bytes[max_command_bytes];
  const int size = encode_copy(v.type, length, position, pass.old_cursor, v.quick_only, bytes);
  if (size == 0) {
    // Only type 3 lacks a form for some positions, and its coders name their
    // error; for the others only a length no finder offers gets here. The
    // header goes out before the run ends, as with any copy.
    uint8_t flag = 0;
    const int header = encode_copy_header(v.type, length, flag, bytes);
    seam_fwrite(bytes, 1, size_t(header), out);
    grow(result, header);
    internal_error(v.position_error ? v.position_error : "1");
  }
  seam_fwrite(bytes, 1, size_t(size), out);
  grow(result, size);
  pass.old_cursor = position + length;
  ++result.blocks;
}

void write_literal_run(const coder_variant& v, const pass_input& in, coding_pass& pass,
                       coder_result& result, progress& shown, FILE* out) {
  const int32_t start = pass.new_pos;
  int32_t n = 0;
  if (v.tracks_no_literal) result.no_literal = 0;
  for (;;) {
    ++pass.new_pos;
    ++n;
    shown.check(pass.new_pos);
    if (pass.new_pos >= in.new_size || n >= v.run_limit) break;
    if (v.find(in, pass)) break;
  }
  pass.new_pos = start;
  if (in.trace)
    std::printf("%8ld data:  %8ld byte%c\n", long(start), long(n), n > 1 ? 's' : ' ');
  uint8_t header[max_command_bytes];
  const int size = encode_literal_header(v.type, n, header);
  seam_fwrite(header, 1, size_t(size), out);
  seam_fwrite(in.new_data + start, 1, size_t(n), out);
  grow(result, int64_t(size) + n);
  pass.new_pos = start + n;
  ++result.blocks;
}

bool find_type1(const pass_input& in, coding_pass& pass) { return find_match(in, pass, 1); }
bool find_type2(const pass_input& in, coding_pass& pass) { return find_match(in, pass, 2); }
bool find_type4(const pass_input& in, coding_pass& pass) { return find_match(in, pass, 4); }

}  // namespace

void code_stream(const coder_variant& v, const pass_input& in, coding_pass& pass,
                 coder_result& result, FILE* out) {
  pass.new_pos = 0;
  pass.old_cursor = 0;
  result.blocks = 0;
  if (v.tracks_no_literal) result.no_literal = 1;
  if (result.patchsize > result.patchsize_limit) result.too_large = true;
  progress shown{in.new_size, in.trace};
  while (pass.new_pos < in.new_size && !result.too_large) {
    check_interrupt();
    shown.check(pass.new_pos);
    if (v.find(in, pass))
      write_copy(v, in, pass, result, out);
    else
      write_literal_run(v, in, pass, result, shown, out);
  }
}

coder_variant variant_of(int32_t mode) {
  coder_variant v;
  v.type = mode == mode_quick ? 3 : mode;
  switch (mode) {
    case 1:
      v.find = find_type1;
      v.tracks_no_literal = true;
      v.names_patch_file = true;
      break;
    case 2:
      v.find = find_type2;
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
      v.quick_only = true;
      v.position_error = "2";
  }
  return v;
}

void code_mode1(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out) {
  code_stream(variant_of(1), in, pass, result, out);
}

void code_mode2(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out) {
  code_stream(variant_of(2), in, pass, result, out);
}

void code_mode3(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out) {
  code_stream(variant_of(3), in, pass, result, out);
}

void code_mode4(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out) {
  code_stream(variant_of(4), in, pass, result, out);
}

void code_quick(const pass_input& in, coding_pass& pass, coder_result& result, FILE* out) {
  code_stream(variant_of(mode_quick), in, pass, result, out);
}
