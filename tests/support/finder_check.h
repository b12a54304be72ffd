// The check behind the MODE 1, 2 and 4 fuzz target, shared with the replay
// test: a coder-like pass over an old file, a new file and an existing patch
// file made from the input, where find_match on the index these modes build
// (sorted suffixes) and the plain walk of the tests on lists must agree at
// every position.
// Input: one byte for the type (1, 2 or 4), VARY (-3 to +3) and the state of
// the sorted suffixes (as built, before their common lengths are filled,
// with keys of 19 or of 24 bits, as larger files have them, as a run
// builds a small file's, without the aids to their search, or only their
// block table, as searched while they are sorted; from 0xE7 on that state
// has the gram table too, and without the block table when the next byte
// is odd), one for
// where the old file ends and one for where the new file ends (the rest is
// the patch file's data after its 12-byte header), then the files. A byte
// from 0xF8 up repeats the byte after it 20 to 160 times, so that runs of
// every length are cheap to reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "match/finders.h"
#include "match/gram_table.h"
#include "match/index.h"
#include "match/suffix_keys.h"
#include "support/fuzz_checks.h"
#include "support/reference_finders.h"

inline fuzz_outcome check_finder_input(const uint8_t* data, size_t size) {
  fuzz_outcome outcome;
  if (size < 3) return outcome;
  static const int32_t types[] = {1, 2, 4};
  const int32_t type = types[data[0] % 3];
  const int32_t vary = int32_t(data[0] / 3 % 7) - 3;
  const int32_t state = data[0] / 21 % 6;
  const size_t body = size - 3;
  const size_t old_end = 3 + body * data[1] / 255;
  const size_t new_end = old_end + (size - old_end) * data[2] / 255;
  std::vector<uint8_t> old_file = expand_runs(data + 3, old_end - 3);
  std::vector<uint8_t> new_file = expand_runs(data + old_end, new_end - old_end);
  std::vector<uint8_t> patch_file = {'M', 'L', 'X', 'P', 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> patch_body = expand_runs(data + new_end, size - new_end);
  patch_file.insert(patch_file.end(), patch_body.begin(), patch_body.end());
  const int32_t old_size = int32_t(old_file.size());
  const int32_t new_size = int32_t(new_file.size());
  const int32_t patch_size = int32_t(patch_file.size());
  old_file.push_back(0);
  new_file.push_back(0);
  patch_file.push_back(0);

  index_input ii;
  ii.mode = coding_mode(type);
  ii.old_data = old_file.data();
  ii.old_size = old_size;
  ii.patch_data = patch_file.data();
  ii.patch_size = patch_size;
  if (state == 4) ii.aids_from = INT32_MAX;
  position_index suffixes, lists;
  build_index(ii, suffixes);
  wait_for_suffixes(suffixes);
  std::vector<int32_t> wide_keys[2];
  suffix_table* tables[2] = {&suffixes.old_suffixes, &suffixes.patch_suffixes};
  const uint8_t* indexed[2] = {old_file.data(), patch_file.data() + 12};
  for (int32_t k = 0; k < 2; ++k) {
    suffix_table& t = *tables[k];
    if (!t.sorted) continue;
    if (state == 1) t.common_done = false;
    if (state == 5) t.done = t.common_done = false;
    if (state == 2 || state == 3) {
      t.key_bits = state == 2 ? 19 : 24;
      wide_keys[k].assign(suffix_key_entries(t.key_bits), 0);
      t.key_start = wide_keys[k].data();
      count_suffix_keys(t, indexed[k]);
    }
  }
  // The gram table, built by the first search that asks, or none.
  if (state == 5) {
    if (data[0] < 126) {
      if (suffixes.old_grams) suffixes.old_grams->state = 2;
    } else {
      share_gram_table(suffixes);
      if (data[1] % 2)
        suffixes.old_suffixes.blocks.done = suffixes.patch_suffixes.blocks.done = false;
    }
  }
  ii.mode = mode_3;  // the lists, as the plain walk reads them
  build_index(ii, lists);

  pass_input in;
  in.old_data = old_file.data();
  in.old_size = old_size;
  in.new_data = new_file.data();
  in.new_size = new_size;
  in.patch_data = patch_file.data();
  in.patch_size = patch_size;
  in.index = &suffixes;
  pass_input plain = in;
  plain.index = &lists;

  coding_pass a, b;
  a.min_gain = b.min_gain = 3 + vary;
  int32_t np = 0, cursor = 0;
  while (np < new_size) {
    const search_pair r = same_search(in, plain, a, b, type, np, cursor);
    if (!r.same) {
      outcome.problem = "type " + std::to_string(type) + " vary " + std::to_string(vary) +
                        " new_pos " + std::to_string(np) + " old_cursor " + std::to_string(cursor) +
                        ": shipped " + std::to_string(r.shipped) + " (" +
                        std::to_string(a.m.length) + " from " + std::to_string(a.m.position) +
                        "), plain " + std::to_string(r.walked) + " (" + std::to_string(b.m.length) +
                        " from " + std::to_string(b.m.position) + ")";
      break;
    }
    if (r.walked) {
      np += b.m.length;
      cursor = b.m.position + b.m.length;
    } else {
      ++np;
    }
  }
  release_index(suffixes);
  release_index(lists);
  return outcome;
}
