// MODE 1, 2 and 4: the old-file walk, then the patch-file walk, each valued
// by its own cost table; the first candidate of the greatest gain wins and
// is offered when its gain reaches min_gain.
#include <algorithm>

#include "match/candidate_walk.h"
#include "match/finders.h"
#include "match/index.h"

namespace {

int32_t max_length_of(int32_t type) { return type == 2 ? 0x3FFF : 0xFFFFFF; }

bool accept(coding_pass& pass, const match& m) {
  if (m.length - m.cost < pass.min_gain) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

// Seeds the floor with the candidate at old_cursor, where a coder that just
// copied usually finds its next copy. Any walk either reaches that candidate
// or stops earlier at a best of the maximum length, whose gain is at least
// `safe_floor`; so the outcome has at least the smaller of the two gains, and
// candidates below it cannot matter.
void seed_floor(const file_view& f, const new_view& nv, const cost_model& cm, int32_t safe_floor,
                selection& sel) {
  int32_t p = cm.cursor - f.base;
  if (p < f.node_start) return;
  int32_t length = candidate_length(f, p, nv, sel.max_length);
  if (length < 3) return;
  int32_t gain = length - copy_cost(cm, length, cm.cursor);
  sel.floor = std::max(sel.floor, std::min(gain, safe_floor));
  sel.known_position = cm.cursor;
  sel.known_length = length;
}

// The same for the best candidate of the cheap positions around old_cursor,
// where the next copy usually lies: a first walk over them alone.
void raise_floor_near_cursor(const file_view& f, int32_t first, const new_view& nv,
                             const cost_model& cm, int32_t safe_floor, selection& sel,
                             finder_memo* memo) {
  int64_t lo = std::max<int64_t>(first, int64_t(cm.cursor) - 0x4000 - f.base);
  int64_t hi = std::min<int64_t>(f.size, int64_t(cm.cursor) + 0xBFFF - f.base);
  if (lo >= hi) return;
  selection near = sel;
  walk_candidates(f, int32_t(lo), int32_t(hi), nv, cm, near, memo);
  if (near.has) sel.floor = std::max(sel.floor, std::min(near.gain, safe_floor));
}

}  // namespace

bool find_match(const pass_input& in, coding_pass& pass, int32_t type) {
  if (pass.cache.new_pos == pass.new_pos) return accept(pass, pass.cache.m);
  if (pass.new_pos == 0) pass.memo = finder_memo{};
  if (in.new_size - pass.new_pos < 3) return false;

  const position_index empty;
  const position_index& ix = in.index ? *in.index : empty;
  const new_view nv{in.new_data, in.new_size, pass.new_pos};

  file_view old_file;
  old_file.data = in.old_data;
  old_file.size = in.old_size;
  old_file.nodes = ix.old_nodes;
  old_file.lists2 = ix.old_lists2;
  old_file.counts2 = ix.old_lists2 ? ix.old_counts2 : nullptr;
  old_file.lists1 = ix.old_lists2 ? nullptr : ix.old_lists;
  const bool old_walk = old_file.nodes && (old_file.lists2 || old_file.lists1);

  file_view patch_file;
  patch_file.data = in.patch_data;
  patch_file.size = in.patch_size;
  patch_file.base = in.old_size;
  patch_file.nodes = ix.patch_nodes;
  patch_file.node_start = patch_header_size;
  patch_file.lists2 = ix.patch_lists2;
  patch_file.counts2 = ix.patch_lists2 ? ix.patch_counts2 : nullptr;
  patch_file.lists1 = ix.patch_lists2 ? nullptr : ix.patch_lists;
  const bool patch_walk =
      in.patch_data && patch_file.nodes && (patch_file.lists2 || patch_file.lists1);

  const cost_model old_costs{old_cost_kind(type), pass.old_cursor};
  const cost_model patch_costs{patch_cost_kind(type), pass.old_cursor};

  selection sel;
  sel.max_length = max_length_of(type);
  // A candidate of the maximum length stops a walk even when min_gain would
  // refuse it; min_gain may prune only when no such candidate falls below it.
  const int32_t safe_floor =
      sel.max_length - std::max(most_cost(old_costs.kind), most_cost(patch_costs.kind));
  if (pass.min_gain <= safe_floor) sel.floor = pass.min_gain;
  if (pass.old_cursor < in.old_size) {
    if (old_walk) seed_floor(old_file, nv, old_costs, safe_floor, sel);
  } else if (patch_walk) {
    seed_floor(patch_file, nv, patch_costs, safe_floor, sel);
  }

  if (old_walk) raise_floor_near_cursor(old_file, 0, nv, old_costs, safe_floor, sel, &pass.memo);
  if (patch_walk)
    raise_floor_near_cursor(patch_file, patch_header_size, nv, patch_costs, safe_floor, sel, &pass.memo);

  if (old_walk) walk_candidates(old_file, 0, in.old_size, nv, old_costs, sel, &pass.memo);
  if (patch_walk)
    walk_candidates(patch_file, patch_header_size, in.patch_size, nv, patch_costs, sel, &pass.memo);
  return sel.has && accept(pass, sel.best);
}
