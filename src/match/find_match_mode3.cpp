// MODE 3: the window that a type 3 copy can address around old_cursor, old
// file only; the best value is chosen first, then judged by min_block.
#include <algorithm>

#include "match/candidate_walk.h"
#include "match/finders.h"
#include "match/window_keys.h"

namespace {

constexpr int32_t mode3_max_length = 0xFFFFFF;

bool accept(coding_pass& pass, const match& m) {
  if (m.length < pass.min_block) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

}  // namespace

bool find_match_mode3(const pass_input& in, coding_pass& pass) {
  if (pass.cache.new_pos == pass.new_pos) return accept(pass, pass.cache.m);
  if (pass.new_pos == 0) pass.memo = finder_memo{};

  const int64_t cursor = pass.old_cursor;
  const int64_t lo = cursor >= 0x4000 ? cursor - 0x4000 : 0;
  const int64_t hi = std::min<int64_t>(cursor + 0xBFFF, int64_t(in.old_size) - pass.min_block);
  // Nothing shorter than min_block is returned, and no match is longer than
  // the rest of the new file.
  if (hi <= lo || in.new_size - pass.new_pos < std::max(3, pass.min_block)) return false;
  // Most searches of a literal stretch find no candidate of min_block bytes
  // in a window that stays; the summary of the window says so at once.
  // A search without lists scans the window; with them it visits a few nodes.
  const bool lists = in.index && in.index->old_nodes;
  if (!window_may_hold(in.old_data, in.old_size, int32_t(lo), int32_t(hi),
                       std::min(pass.min_block, 16), in.new_data + pass.new_pos, lists ? 256 : 4096,
                       pass.memo))
    return false;

  const position_index empty;
  const position_index& ix = in.index ? *in.index : empty;
  file_view old_file;
  old_file.data = in.old_data;
  old_file.size = in.old_size;
  if (ix.old_nodes) {
    old_file.nodes = ix.old_nodes;
    old_file.lists2 = ix.old_lists2;
    old_file.counts2 = ix.old_lists2 ? ix.old_counts2 : nullptr;
    old_file.lists1 = ix.old_lists2 ? nullptr : ix.old_lists;
  }
  const new_view nv{in.new_data, in.new_size, pass.new_pos};
  const cost_model costs{cost_kind::mode3, pass.old_cursor};

  const int32_t capped = mode3_max_length - most_cost(cost_kind::mode3);
  selection sel;
  sel.max_length = mode3_max_length;
  // The walk reaches the candidate at the cursor or stops earlier at a best
  // of the maximum length; either way the chosen value is at least the
  // smaller of the two, and candidates below it cannot be chosen.
  if (cursor >= lo && cursor < hi) {
    int32_t length = candidate_length(old_file, pass.old_cursor, nv, mode3_max_length);
    if (length >= 3) {
      int32_t value = length - copy_cost(costs, length, pass.old_cursor);
      sel.floor = std::min(value, capped);
      sel.known_position = pass.old_cursor;
      sel.known_length = length;
    }
  }
  // The short forward distances cost least; their best raises the floor.
  const int64_t near_hi = std::min<int64_t>(hi, cursor + 0xFF);
  if (cursor >= lo && cursor < near_hi) {
    selection near = sel;
    walk_candidates(old_file, int32_t(cursor), int32_t(near_hi), nv, costs, near, &pass.memo);
    if (near.has) sel.floor = std::max(sel.floor, std::min(near.gain, capped));
  }
  // Unless some candidate reaches min_block bytes nothing is returned; the
  // search for those alone needs more common bytes and so rarer keys.
  selection long_ones = sel;
  long_ones.min_length = pass.min_block;
  walk_candidates(old_file, int32_t(lo), int32_t(hi), nv, costs, long_ones, &pass.memo);
  if (!long_ones.has) return false;
  if (long_ones.gain < sel.floor) {
    // The choice has at least the floor's value, so it is a shorter one.
    return false;
  }
  // A shorter candidate has a value of at most min_block - 3. When the best
  // long one is worth more, and every candidate of the maximum length too,
  // shorter ones never lead and the walk of all gives the same choice.
  if (long_ones.gain >= pass.min_block - 2 && pass.min_block - 3 < capped)
    return accept(pass, long_ones.best);
  sel.floor = std::max(sel.floor, std::min(long_ones.gain, capped));
  walk_candidates(old_file, int32_t(lo), int32_t(hi), nv, costs, sel, &pass.memo);
  return sel.has && accept(pass, sel.best);
}
