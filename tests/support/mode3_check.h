// The check behind the MODE 3 fuzz target, shared with the replay test: a
// coder's pass (walk_as_coder) over two files made from the input, where the
// shipped finder and the plain walk of the tests must agree at every
// question.
// Input: one byte for VARY (min_block 7 to 22, so chain widths 7 to 16 and
// beyond), one for where the old file ends, then the files. A byte from 0xF8
// up repeats the byte after it 20 to 160 times, so that runs of every length
// are cheap to reach.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/finders.h"
#include "support/coder_walk.h"
#include "support/fuzz_checks.h"
#include "support/reference_finders.h"

inline fuzz_outcome check_mode3_input(const uint8_t* data, size_t size) {
  fuzz_outcome outcome;
  if (size < 2) return outcome;
  const int32_t min_block = 7 + data[0] % 16;
  const size_t split = 2 + (size - 2) * data[1] / 255;
  std::vector<uint8_t> old_file = expand_runs(data + 2, split - 2);
  std::vector<uint8_t> new_file = expand_runs(data + split, size - split);
  const int32_t old_size = int32_t(old_file.size());
  const int32_t new_size = int32_t(new_file.size());
  old_file.push_back(0);
  new_file.push_back(0);
  position_index none;
  pass_input in;
  in.old_data = old_file.data();
  in.old_size = old_size;
  in.new_data = new_file.data();
  in.new_size = new_size;
  in.index = &none;
  coding_pass a, b;
  a.min_block = b.min_block = min_block;
  walk_as_coder(new_size, 0xFFFFFF, [&](int32_t np, int32_t cursor, match& m) {
    a.new_pos = b.new_pos = np;
    a.old_cursor = b.old_cursor = cursor;
    const bool got = find_match_mode3(in, a);
    const bool want = reference_find_match_mode3(in, b);
    if (got != want || (want && (a.m.length != b.m.length || a.m.position != b.m.position ||
                                 a.m.cost != b.m.cost))) {
      outcome.problem = "new_pos " + std::to_string(np) + " old_cursor " + std::to_string(cursor) +
                        ": shipped " + std::to_string(got) + " (" + std::to_string(a.m.length) +
                        " from " + std::to_string(a.m.position) + "), plain " +
                        std::to_string(want) + " (" + std::to_string(b.m.length) + " from " +
                        std::to_string(b.m.position) + ")";
      return walk_answer::stop;
    }
    m = b.m;
    return want ? walk_answer::copy : walk_answer::literal;
  });
  return outcome;
}
