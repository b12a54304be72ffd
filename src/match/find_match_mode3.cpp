// MODE 3: the window that a type 3 copy can address around old_cursor, old
// file only; the best value is chosen first, then judged by min_block.
//
// Candidates that share the first `width` = min(min_block, 16) bytes with the
// new file come from the window chains. Every other candidate is shorter
// than width, so it is worth at most width - 3 (near the cursor) or width - 5
// (elsewhere), while the best of the chained ones is worth at least width - 4.
// So when no chained candidate exists nothing can pass min_block, and when
// the best of them is worth width - 3 or less only the short candidates near
// the cursor can still lead; they are then measured one by one.
#include <algorithm>
#include <iterator>

#include "format/stream_layout.h"
#include "match/byte_scan.h"
#include "match/candidate_walk.h"
#include "match/finders.h"
#include "match/window_chain.h"

namespace {

constexpr int32_t mode3_max_length = 0xFFFFFF;

bool accept(coding_pass& pass, const match& m) {
  if (m.length < pass.min_block) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

// The plain walk's choice among candidates offered in ascending order.
struct chooser {
  cost_model costs;
  bool has = false;
  bool stopped = false;
  match best;
  int32_t value = 0;

  void offer(int32_t p, int32_t length) {
    if (length < 3) return;
    const int32_t cost = copy_cost(costs, length, p);
    if (has && length - cost <= value) return;
    has = true;
    best = match{length, p, cost};
    value = length - cost;
    stopped = length == mode3_max_length;
  }
};

struct chain_search {
  const uint8_t* old_data;
  int32_t old_size;
  const uint8_t* nd;  // the new file at new_pos
  int32_t new_left;   // and the bytes from there on, at most the maximum length
  int32_t cursor;
  int32_t hi;
  int32_t width;
  const chain_hit* hits;
  int32_t count;
  bool runs;  // the key is one byte value; the hits are runs
  // The short forward distances, measured one by one when `near` is set.
  bool near = false;
  int32_t near_at = 0, near_end = 0;
};

// Offers the candidates near the cursor below `limit` that are shorter than
// width; the longer ones are hits.
void offer_near_below(chain_search& s, chooser& c, int64_t limit) {
  const int32_t end = int32_t(std::min<int64_t>(limit, s.near_end));
  for (; s.near_at < end && !c.stopped; ++s.near_at) {
    const int32_t p = s.near_at;
    if (s.old_data[p] != s.nd[0]) continue;
    const int32_t cap = std::min({s.width, s.old_size - p, s.new_left});
    const int32_t length = common_length(s.old_data + p, s.nd, cap);
    if (length < s.width) c.offer(p, length);
  }
}

void offer_hits(chain_search& s, chooser& c) {
  for (int32_t i = 0; i < s.count && !c.stopped; ++i) {
    const int32_t q = s.hits[i].position;
    if (s.near) offer_near_below(s, c, q);
    if (c.stopped) break;
    const int32_t cap = std::min(s.old_size - q, s.new_left);
    if (c.has) {
      // To lead, the candidate needs more than the best value plus its least cost.
      const int64_t t = int64_t(c.value) + least_cost_at(c.costs, q);
      if (t >= cap) continue;
      if (t >= s.width && s.old_data[q + t] != s.nd[t]) continue;
    }
    c.offer(q, s.width + common_length(s.old_data + q + s.width, s.nd + s.width, cap - s.width));
  }
}

// In a run of the key's byte value from p to run_end, and a new run of r
// bytes, the length at p follows from the distance d = run_end - p: d when
// the old run ends first, r when the new one does, and when both end
// together whatever follows them in common.
int32_t length_in_run(const chain_search& s, int32_t p, int32_t run_end, int32_t r) {
  const int32_t d = run_end - p;
  if (d != r) return std::min(d, r);
  const int32_t cap = std::min(s.old_size - p, s.new_left);
  return r + common_length(s.old_data + run_end, s.nd + r, cap - r);
}

void offer_runs(chain_search& s, chooser& c) {
  int32_t longest = 0;
  for (int32_t i = 0; i < s.count; ++i)
    longest = std::max(longest, s.hits[i].run_end - s.hits[i].position);
  // The new run matters only up to one byte past the longest old one.
  const int32_t r_cap = std::min(s.new_left, longest + 1);
  const int32_t r = s.width + run_length(s.nd + s.width, s.nd[0], r_cap - s.width);
  for (int32_t i = 0; i < s.count && !c.stopped; ++i) {
    const int64_t from = s.hits[i].position;
    const int64_t b = s.hits[i].run_end;
    const int64_t to = std::min<int64_t>(b - s.width + 1, s.hi);
    // The length is r before b - r, whatever follows both runs at b - r, and
    // falls by one a step after it. So the value rises only where a piece
    // begins: at the cursor, where the position part falls, at b - r and
    // b - r + 1, and where the length falls below 0x10000 and 0x80. Between
    // these edges only the first position can lead.
    int64_t edges[] = {from, s.cursor, b - r, b - r + 1, b - 0xFFFF, b - 0x7F};
    std::sort(std::begin(edges), std::end(edges));
    int64_t last = -1;
    for (int64_t p : edges) {
      if (p < from || p >= to || p == last) continue;
      last = p;
      if (s.near) offer_near_below(s, c, p);
      if (c.stopped) break;
      c.offer(int32_t(p), length_in_run(s, int32_t(p), int32_t(b), r));
    }
  }
}

chooser choose(chain_search& s, const cost_model& costs, bool near) {
  chooser c;
  c.costs = costs;
  s.near = near;
  s.near_at = int32_t(std::max<int64_t>(s.cursor, 0));
  if (s.runs)
    offer_runs(s, c);
  else
    offer_hits(s, c);
  if (near) offer_near_below(s, c, s.near_end);
  return c;
}

// The search without chains, when their memory could not be had.
bool search_by_walk(const pass_input& in, coding_pass& pass, int32_t lo, int32_t hi) {
  const int64_t cursor = pass.old_cursor;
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
  const int64_t near_hi = std::min<int64_t>(hi, cursor + stream_layout::type3_short_end);
  if (cursor >= lo && cursor < near_hi) {
    selection near = sel;
    walk_candidates(old_file, int32_t(cursor), int32_t(near_hi), nv, costs, near, &pass.memo);
    if (near.has) sel.floor = std::max(sel.floor, std::min(near.gain, capped));
  }
  // Unless some candidate reaches min_block bytes nothing is returned; the
  // search for those alone needs more common bytes and so rarer keys.
  selection long_ones = sel;
  long_ones.min_length = pass.min_block;
  walk_candidates(old_file, lo, hi, nv, costs, long_ones, &pass.memo);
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
  walk_candidates(old_file, lo, hi, nv, costs, sel, &pass.memo);
  return sel.has && accept(pass, sel.best);
}

}  // namespace

bool find_match_mode3(const pass_input& in, coding_pass& pass) {
  if (pass.cache.new_pos == pass.new_pos) return accept(pass, pass.cache.m);
  if (pass.new_pos == 0) pass.memo = finder_memo{};

  const int64_t cursor = pass.old_cursor;
  // The window is what the type 3 relative form can address.
  const int64_t lo = std::max<int64_t>(cursor + stream_layout::relative_low, 0);
  const int64_t hi = std::min<int64_t>(cursor + stream_layout::relative_end,
                                       int64_t(in.old_size) - pass.min_block);
  // Nothing shorter than min_block is returned, and no match is longer than
  // the rest of the new file.
  if (hi <= lo || in.new_size - pass.new_pos < std::max(3, pass.min_block)) return false;

  const int32_t width = std::min(pass.min_block, 16);
  if (!chain_cover(pass.memo.chain, in.old_data, in.old_size, width, int32_t(lo), int32_t(hi)))
    return search_by_walk(in, pass, int32_t(lo), int32_t(hi));
  const uint8_t* nd = in.new_data + pass.new_pos;
  chain_search s{};
  s.old_data = in.old_data;
  s.old_size = in.old_size;
  s.nd = nd;
  s.new_left = std::min(in.new_size - pass.new_pos, mode3_max_length);
  s.cursor = pass.old_cursor;
  s.hi = int32_t(hi);
  s.width = width;
  s.count = chain_hits(pass.memo.chain, nd, int32_t(lo), int32_t(hi), &s.hits);
  if (s.count == 0) return false;
  s.runs = s.hits[0].run_end != 0;
  s.near_end = int32_t(std::min<int64_t>(hi, cursor + stream_layout::type3_short_end));
  const cost_model costs{cost_kind::mode3, pass.old_cursor};
  chooser c = choose(s, costs, false);
  if (c.value <= width - 3) c = choose(s, costs, true);
  return accept(pass, c.best);
}
