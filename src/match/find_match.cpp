// MODE 1, 2 and 4: the old-file walk, then the patch-file walk, each valued
// by its own cost table; the first candidate of the greatest gain wins and
// is offered when its gain reaches min_gain.
//
// With the sorted suffixes of a file, a search replays only the candidates
// that can still matter, and gives the walk's answer:
// - The floor T is the gain of a candidate found on the way (at old_cursor,
//   one on from the previous best, or met in the suffix table), at most
//   M - the highest cost, and at least min_gain when min_gain is no higher
//   than that. A walk ends with the first candidate of the highest gain G,
//   or at a best of length M; that one has a gain of at least T (G is at
//   least a found gain, a best of length M at least M - the highest cost),
//   unless G < min_gain, where both searches return nothing.
// - Replaying, in the walk's order and by its rules, every candidate of gain
//   at least T (and maybe more) gives the same answer: a candidate left out
//   gains less than T, so it never is the best when one of the replayed
//   ones is compared, and every best of length M is replayed, so the stop
//   falls on the same candidate.
// - Of candidates of equal length in one stretch of equal position cost,
//   only the first in position order can matter: the others have its gain,
//   so none of them replaces a best (the best when they come gains at least
//   as much), and none ends a walk that the first did not end already.
//   Leaving them out changes neither the answer nor the stop.
// - A candidate of gain at least T at a position of least cost c is at
//   least T + c long. The suffix table yields the places in runs of equal
//   length, by falling length; a run is found without measuring each place
//   (the common length falls outward from the pattern's place), and only
//   its first place in each stretch is kept. Runs are taken until the
//   length drops below T + the least cost in the file; their number stays
//   small, as the first place raises T to within the highest cost of the
//   longest length. When the runs cover too many entries, the cheap window
//   around old_cursor is walked by candidate_walk (exact on its own
//   stretch) and only the places outside it are kept, down to T + the least
//   cost outside; when even that covers too many, the whole file is walked.
// - After an old-file best of length M the patch-file walk stops at its
//   first candidate, whatever its gain; candidate_walk finds it.
// - Until a table is sorted, its file's block table stands in for it when
//   the floor asks for at least block_need bytes: every place that long
//   covers a whole block at each of the offsets looked up for it, so the
//   places handed over hold every candidate that can matter, measured one
//   by one. For the old file its gram table does the same for a floor that
//   asks for at least gram_table_need bytes, as a default min_gain does,
//   while the grams looked up are rare enough. When neither can tell, the
//   search waits for the table, or walks the file while no other pass does;
//   while the old file's sort waits for its gram table to be given up, the
//   search walks, or gives the table up and then waits or walks.
// - The floor is seeded with real candidates only: at old_cursor, one on
//   from the previous search's best, and as far on from old_cursor as the
//   search is from the first one with that cursor, where the old file goes
//   on after a few changed bytes.
// - A copy at old_cursor that runs to the end of the pattern is the answer
//   without any table when the position classes show that no other
//   candidate can take its place (match/cursor_copy).
// Until the table of the old file is published and without its block
// and gram tables, the search is the walk.
#include <algorithm>

#include "format/command_bytes.h"
#include "match/block_table.h"
#include "match/candidate_walk.h"
#include "match/cursor_copy.h"
#include "match/finders.h"
#include "match/gram_filter.h"
#include "match/gram_table.h"
#include "match/index.h"
#include "match/suffix_keys.h"
#include "match/suffix_search.h"
#include "match/suffix_sorting.h"

namespace {

// Table entries taken before the window is walked instead, and before the
// whole file is: at least entries_before_walk, or one for every
// scanned_per_walked bytes of the file, whose walk costs about as much.
constexpr int32_t entries_before_window = 128;
constexpr int32_t entries_before_walk = 4096;
constexpr int32_t scanned_per_walked = 32;
// A search waits for the table unless its floor is at least this close to
// the longest copy it could find.
constexpr int32_t short_walk_slack = 16;
// Places kept for the replay: at most one per stretch and run.
constexpr int32_t max_places = 1024;
// The block table: buckets of the first look at most this full, and the
// places it measures; hash values weighed for each offset; and the places
// measured before the file is walked instead.
constexpr int32_t block_glance_bucket = 16;
constexpr int32_t block_glance_places = 64;
constexpr int64_t block_choices = 8;
constexpr int64_t block_places = 256;
// The gram table: the first offsets glanced at through buckets at most
// gram_glance_bucket full, the hash values weighed for each offset, and
// the places measured before the search waits for the sorted suffixes
// instead: at least gram_places, or one for every bytes_per_gram_place of
// the file, which a walk of it would scan in about the same time.
constexpr int32_t gram_glance_offsets = 16;
constexpr int32_t gram_glance_bucket = 8;
constexpr int64_t gram_choices = 16;
constexpr int64_t gram_places = 1024;
constexpr int64_t bytes_per_gram_place = 2048;

bool accept(coding_pass& pass, const match& m) {
  if (m.length - m.cost < pass.min_gain) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

// --- the list walk alone, without sorted suffixes -------------------------

// Seeds the floor with the candidate at old_cursor, where a coder that just
// copied usually finds its next copy. Any walk either reaches that candidate
// or stops earlier at a best of the maximum length, whose gain is at least
// `safe_floor`; so the outcome has at least the smaller of the two gains, and
// candidates below it cannot matter.
void seed_floor(const file_view& f, const new_view& wanted, const cost_model& cm,
                int32_t safe_floor, selection& sel) {
  int32_t p = cm.cursor - f.base;
  if (p < f.node_start) return;
  int32_t length = candidate_length(f, p, wanted, sel.max_length);
  if (length < 3) return;
  int32_t gain = length - copy_cost(cm, length, cm.cursor);
  sel.floor = std::max(sel.floor, std::min(gain, safe_floor));
  sel.known_position = cm.cursor;
  sel.known_length = length;
}

// The same for the best candidate of the cheap positions around old_cursor,
// where the next copy usually lies: a first walk over them alone.
void raise_floor_near_cursor(const file_view& f, int32_t first, const new_view& wanted,
                             const cost_model& cm, int32_t safe_floor, selection& sel,
                             finder_memo* memo) {
  int64_t lo = std::max<int64_t>(first, int64_t(cm.cursor) - 0x4000 - f.base);
  int64_t hi = std::min<int64_t>(f.size, int64_t(cm.cursor) + 0xBFFF - f.base);
  if (lo >= hi) return;
  selection near = sel;
  walk_candidates(f, int32_t(lo), int32_t(hi), wanted, cm, near, memo);
  if (near.has) sel.floor = std::max(sel.floor, std::min(near.gain, safe_floor));
}

// --- with sorted suffixes ---------------------------------------------------

struct found {
  int32_t position;  // in the file
  int32_t length;
};

enum class plan { listed, listed_outside_window, walk };

// One file's part of a search: its cost model, the cheap window around
// old_cursor (file positions [window_lo, window_hi)), the least costs, and
// the places taken from its suffix table.
struct file_part {
  const file_view* f = nullptr;
  const suffix_table* table = nullptr;
  cost_model cm;
  int32_t window_lo = 0, window_hi = 0;
  int32_t least = 0, least_outside = 0;  // INT32_MAX / 2 when there is no such position
  plan how = plan::walk;
  // Stretches of equal position cost: stretch k is [starts[k], starts[k + 1]).
  int32_t starts[8] = {};
  int32_t stretches = 0;
  found places[max_places];
  int32_t count = 0;
};

constexpr int32_t no_cost = INT32_MAX / 2;

void prepare(file_part& part, const file_view& f, const suffix_table& table, const cost_model& cm) {
  part.f = &f;
  part.table = &table;
  part.cm = cm;
  // The window is the cheapest stretch: for types 1 and 4 the short strip
  // just ahead of the cursor, whose scan is short; the 16-bit stretch
  // around it then costs only one byte more than the cheapest outside.
  const bool narrow = cm.kind == cost_kind::old1 || cm.kind == cost_kind::old4;
  const int64_t lo = int64_t(cm.cursor) - (narrow ? 0 : 0x4000) - f.base;
  const int64_t hi = int64_t(cm.cursor) +
                     (!narrow                      ? 0x4000
                      : cm.kind == cost_kind::old1 ? 0xFD
                                                   : 0x1FD) -
                     f.base;
  part.window_lo = int32_t(std::clamp<int64_t>(lo, f.node_start, f.size));
  part.window_hi = int32_t(std::clamp<int64_t>(hi, part.window_lo, f.size));
  part.least = part.least_outside = no_cost;
  part.stretches = 0;
  // Stretches of equal cost; the window's ends are edges of them.
  for (int64_t p = f.node_start; p < f.size;) {
    const int64_t q = std::min<int64_t>(next_position_class(cm, p + f.base) - f.base, f.size);
    part.starts[part.stretches++] = int32_t(p);
    part.starts[part.stretches] = int32_t(q);
    const int32_t c = least_cost_at(cm, int32_t(p + f.base));
    part.least = std::min(part.least, c);
    if (p < part.window_lo || q > part.window_hi)
      part.least_outside = std::min(part.least_outside, c);
    p = q;
  }
}

bool in_window(const file_part& part, int32_t p) {
  return p >= part.window_lo && p < part.window_hi;
}

// Takes places by falling length while they can still reach the floor,
// raising the floor with each, and decides how the file is replayed.
void take_places(file_part& part, const new_view& wanted, int32_t max_length, int32_t safe_floor,
                 int64_t& floor) {
  const file_view& f = *part.f;
  const suffix_table& t = *part.table;
  const int32_t pattern_length = std::min(max_length, wanted.size - wanted.pos);
  part.how = plan::listed;
  part.count = 0;
  // No place can reach the length needed when the file holds no string of
  // a filter's length, at most that length, that the pattern begins with.
  // A small file's table has no filters.
  const int64_t need = floor + part.least;
  const int32_t g = need >= gram_lengths[1] ? 1 : need >= gram_lengths[0] ? 0 : -1;
  if (g >= 0 && t.grams[g]) {
    const int32_t length = gram_lengths[g];
    // A literal is followed by a search one byte on: its first reads begin now.
    if (wanted.size - wanted.pos > length) {
      gram_prefetch(t.grams[g], t.gram_bits, length, wanted.data + wanted.pos + 1);
      prefetch_stretch(t, wanted.data + wanted.pos + 1);
    }
    if (pattern_length < length ||
        !gram_may_occur(t.grams[g], t.gram_bits, length, wanted.data + wanted.pos))
      return;
  }
  suffix_search s;
  begin_suffix_search(s, t, f.data, f.size, wanted.data + wanted.pos, pattern_length);
  int64_t entries = 0;  // table entries in the runs taken
  const int64_t walk_limit = std::max<int64_t>(entries_before_walk, f.size / scanned_per_walked);
  for (;;) {
    const int64_t need =
        std::max<int64_t>(3, floor + (part.how == plan::listed ? part.least : part.least_outside));
    if (next_length(s) < need) return;
    // A run of places of one length: in each stretch only its first place
    // can matter, as the others have its gain and come later.
    int32_t from, to, length;
    take_run(s, from, to, length);
    entries += to - from;
    if (part.how == plan::listed && entries > entries_before_window) {
      part.how = plan::listed_outside_window;
      int32_t kept = 0;
      for (int32_t i = 0; i < part.count; ++i)
        if (!in_window(part, part.places[i].position)) part.places[kept++] = part.places[i];
      part.count = kept;
      if (length < std::max<int64_t>(3, floor + part.least_outside)) return;
    }
    if (entries > walk_limit || part.count + part.stretches > max_places) {
      part.how = plan::walk;
      return;
    }
    int32_t first_in[8];
    std::fill(first_in, first_in + part.stretches, INT32_MAX);
    for (int32_t i = from; i < to; ++i) {
      const int32_t p = s.sorted[i];
      int32_t k = 0;
      while (p >= part.starts[k + 1]) ++k;
      first_in[k] = std::min(first_in[k], p);
    }
    for (int32_t k = 0; k < part.stretches; ++k) {
      if (first_in[k] == INT32_MAX) continue;
      const found x{first_in[k], length};
      const int32_t gain = x.length - copy_cost(part.cm, x.length, x.position + f.base);
      floor = std::max<int64_t>(floor, std::min(gain, safe_floor));
      if (part.how == plan::listed_outside_window && in_window(part, x.position)) continue;
      part.places[part.count++] = x;
    }
  }
}

// Until the table is sorted, the places of its block table. Of the blocks
// that a place of at least block_need bytes covers, at offsets o, o + step,
// ... from it, the rarest of the first few hash values is looked up for
// each o; when the floor asks for that many bytes, these places are all
// that can matter. A first look at the first offsets, where the buckets are
// small, may raise the floor that far.
void take_block_places(file_part& part, const new_view& wanted, int32_t max_length,
                       int32_t safe_floor, int64_t& floor, const selection& known) {
  const file_view& f = *part.f;
  const block_table& b = part.table->blocks;
  const int32_t pattern_length = std::min(max_length, wanted.size - wanted.pos);
  part.how = plan::walk;
  part.count = 0;
  auto measure = [&](int32_t p, int32_t offset) {
    const int32_t q = p - offset;
    if (q < f.node_start) return;
    const int32_t length = q + f.base == known.known_position
                               ? known.known_length
                               : candidate_length(f, q, wanted, max_length);
    // Shorter, it does not hold the block: a collision, or a place too
    // short to matter.
    if (length < offset + block_length) return;
    const int32_t gain = length - copy_cost(part.cm, length, q + f.base);
    floor = std::max<int64_t>(floor, std::min(gain, safe_floor));
    part.places[part.count++] = found{q, length};
  };
  if (floor + part.least < block_need) {
    for (int32_t o = 0; o < block_step && o + block_length <= pattern_length; ++o) {
      const block_bucket bucket = blocks_like(b, wanted.data + wanted.pos + o);
      if (bucket.end - bucket.begin > block_glance_bucket) continue;
      for (const int32_t* p = bucket.begin; p < bucket.end && part.count < block_glance_places; ++p)
        measure(*p, o);
    }
    part.count = 0;
  }
  const int64_t need = floor + part.least;
  if (need < block_need) return;
  part.how = plan::listed;
  // No place reaches the need when the pattern is shorter.
  if (need > pattern_length) return;
  block_bucket rarest[block_step];
  int32_t rarest_offset[block_step];
  int64_t entries = 0;
  for (int32_t o = 0; o < block_step; ++o) {
    // The blocks that lie o plus a multiple of the step into the needed
    // bytes: a place of the need covers each of them whole.
    const int64_t choices =
        std::min<int64_t>(block_choices, (need - block_length - o) / block_step + 1);
    // Any of them serves; a bucket of one place is as good as the rarest.
    for (int64_t j = 0; j < choices; ++j) {
      const int32_t offset = int32_t(o + j * block_step);
      const block_bucket bucket = blocks_like(b, wanted.data + wanted.pos + offset);
      if (j == 0 || bucket.end - bucket.begin < rarest[o].end - rarest[o].begin) {
        rarest[o] = bucket;
        rarest_offset[o] = offset;
      }
      if (rarest[o].end - rarest[o].begin <= 1) break;
    }
    entries += rarest[o].end - rarest[o].begin;
    if (entries > block_places) {
      part.how = plan::walk;
      return;
    }
  }
  for (int32_t o = 0; o < block_step; ++o)
    for (const int32_t* p = rarest[o].begin; p < rarest[o].end; ++p) measure(*p, rarest_offset[o]);
}

// The same from the old file's gram table, for the floors too low for the
// block table. First the grams at the first offsets whose buckets are
// small are measured, which may raise the floor; then, when the floor asks
// for at least gram_table_need bytes, for each offset below the step the
// rarest of the grams that a place of the need covers there is looked up.
// Only places of the need are kept: a shorter one cannot reach the floor.
void take_gram_places(file_part& part, const gram_table& g, const new_view& wanted,
                      int32_t max_length, int32_t safe_floor, int64_t& floor) {
  const file_view& f = *part.f;
  const uint8_t* pattern = wanted.data + wanted.pos;
  const int32_t pattern_length = std::min(max_length, wanted.size - wanted.pos);
  part.how = plan::walk;
  part.count = 0;
  // False when the place should be kept and there is no room.
  auto measure = [&](int32_t p, int32_t offset, int64_t keep_from) {
    const int32_t q = p - offset;
    if (q < f.node_start) return true;
    const int32_t length = candidate_length(f, q, wanted, max_length);
    // Shorter, it does not hold the gram: a collision.
    if (length < offset + gram_table_length) return true;
    const int32_t gain = length - copy_cost(part.cm, length, q + f.base);
    floor = std::max<int64_t>(floor, std::min(gain, safe_floor));
    if (length < keep_from) return true;
    if (part.count == max_places) return false;
    part.places[part.count++] = found{q, length};
    return true;
  };
  for (int32_t o = 0; o < gram_glance_offsets && o + gram_table_length <= pattern_length; ++o) {
    const gram_bucket bucket = grams_like(g, pattern + o);
    if (bucket.count > gram_glance_bucket) continue;
    for (int32_t k = bucket.last; k >= 0; k = g.chain[k])
      measure(gram_position(g, k), o, INT64_MAX);
  }
  const int64_t need = floor + part.least;
  if (need < gram_table_need) return;
  part.how = plan::listed;
  // No place reaches the need when the pattern is shorter.
  if (need > pattern_length) return;
  gram_bucket rarest[gram_table_step];
  int32_t rarest_offset[gram_table_step];
  const int64_t most = std::max<int64_t>(gram_places, f.size / bytes_per_gram_place);
  int64_t entries = 0;
  for (int32_t o = 0; o < gram_table_step; ++o) {
    // The grams that lie o plus a multiple of the step into the needed
    // bytes: a place of the need covers each of them whole.
    const int64_t choices =
        std::min<int64_t>(gram_choices, (need - gram_table_length - o) / gram_table_step + 1);
    for (int64_t j = 0; j < choices; ++j) {
      const int32_t offset = int32_t(o + j * gram_table_step);
      const gram_bucket bucket = grams_like(g, pattern + offset);
      if (j == 0 || bucket.count < rarest[o].count) {
        rarest[o] = bucket;
        rarest_offset[o] = offset;
      }
    }
    entries += rarest[o].count;
    if (entries > most) {
      part.how = plan::walk;
      return;
    }
  }
  for (int32_t o = 0; o < gram_table_step; ++o)
    for (int32_t k = rarest[o].last; k >= 0; k = g.chain[k])
      if (!measure(gram_position(g, k), rarest_offset[o], need)) {
        part.how = plan::walk;
        part.count = 0;
        return;
      }
}

// The walk's rules for one candidate; true when the stop test ends the walk.
bool offer(selection& sel, const file_part& part, const found& x) {
  const int32_t position = x.position + part.f->base;
  const int32_t cost = copy_cost(part.cm, x.length, position);
  if (!sel.has || x.length - cost > sel.gain) {
    sel.has = true;
    sel.best = match{x.length, position, cost};
    sel.gain = x.length - cost;
  }
  return sel.best.length == sel.max_length;
}

// Replays one file in the walk's order; true when the stop test ended it.
bool replay(file_part& part, const new_view& wanted, selection& sel, finder_memo* memo) {
  const file_view& f = *part.f;
  if (part.how == plan::walk)
    return walk_candidates(f, f.node_start, f.size, wanted, part.cm, sel, memo);
  std::sort(part.places, part.places + part.count,
            [](const found& a, const found& b) { return a.position < b.position; });
  int32_t i = 0;
  auto offer_below = [&](int32_t end) {
    for (; i < part.count && part.places[i].position < end; ++i) {
      const found& x = part.places[i];
      if (x.length < 3 ||
          x.length < int64_t(sel.floor) + least_cost_at(part.cm, x.position + f.base))
        continue;
      if (offer(sel, part, x)) return true;
    }
    return false;
  };
  if (part.how == plan::listed) return offer_below(INT32_MAX);
  if (offer_below(part.window_lo)) return true;
  if (part.window_lo < part.window_hi &&
      walk_candidates(f, part.window_lo, part.window_hi, wanted, part.cm, sel, memo))
    return true;
  return offer_below(INT32_MAX);
}

// The floor from a candidate at a combined position, if it is one.
// A candidate measured before in this search (`known`) is not measured again.
void seed(const file_view& f, bool usable, int32_t position, const new_view& wanted,
          const cost_model& cm, int32_t max_length, int32_t safe_floor, int64_t& floor,
          const selection& known) {
  const int32_t p = position - f.base;
  if (!usable || p < f.node_start || p >= f.size) return;
  const int32_t length = position == known.known_position
                             ? known.known_length
                             : candidate_length(f, p, wanted, max_length);
  if (length < 3) return;
  floor = std::max<int64_t>(floor, std::min(length - copy_cost(cm, length, position), safe_floor));
}

// What one search knows before it looks: the views of both files, their
// cost models and the selection with its floor.
struct search_frame {
  new_view wanted;
  file_view old_file, patch_file;
  // Without nodes (the sorted suffixes took their place) the walk finds its
  // candidates by scanning the file; the one-byte heads say it is indexed.
  bool old_walk = false, patch_walk = false;
  cost_model old_costs, patch_costs;
  selection sel;
  // A candidate of the maximum length stops a walk even when min_gain would
  // refuse it; min_gain may prune only when no such candidate falls below it.
  int32_t safe_floor = 0;
};

const uint32_t* shared_counts(const suffix_table& t) {
  return counts_ready(t) ? t.byte_counts : nullptr;
}

void frame_search(const pass_input& in, const coding_pass& pass, int32_t type,
                  const position_index& index, search_frame& s) {
  s.wanted = new_view{in.new_data, in.new_size, pass.new_pos};

  file_view& o = s.old_file;
  o.data = in.old_data;
  o.size = in.old_size;
  o.nodes = index.old_nodes;
  o.lists2 = index.old_lists2;
  o.counts2 = index.old_lists2 ? index.old_counts2 : nullptr;
  o.lists1 = index.old_lists2 ? nullptr : index.old_lists;
  o.byte_counts = shared_counts(index.old_suffixes);
  s.old_walk = o.lists2 || o.lists1;

  file_view& p = s.patch_file;
  p.data = in.patch_data;
  p.size = in.patch_size;
  p.base = in.old_size;
  p.nodes = index.patch_nodes;
  p.node_start = patch_header_size;
  p.lists2 = index.patch_lists2;
  p.counts2 = index.patch_lists2 ? index.patch_counts2 : nullptr;
  p.lists1 = index.patch_lists2 ? nullptr : index.patch_lists;
  p.byte_counts = shared_counts(index.patch_suffixes);
  s.patch_walk = in.patch_data && (p.lists2 || p.lists1);

  s.old_costs = cost_model{old_cost_kind(type), pass.old_cursor};
  s.patch_costs = cost_model{patch_cost_kind(type), pass.old_cursor};
  s.sel.max_length = max_run_length(type);
  s.safe_floor =
      s.sel.max_length - std::max(most_cost(s.old_costs.kind), most_cost(s.patch_costs.kind));
  if (pass.min_gain <= s.safe_floor) s.sel.floor = pass.min_gain;
}

// The search through the old file's sorted suffixes (`old_sorted`), or
// while they are sorted through its block table. False when the block table
// cannot tell (the floor is too low): the walk must answer, from the floor
// raised here. True with the search's answer in s.sel otherwise.
bool search_tables(search_frame& s, const position_index& index, coding_pass& pass, bool old_sorted,
                   const gram_table* old_grams) {
  int64_t floor = s.sel.floor;
  finder_memo& memo = pass.memo;
  const int32_t max_length = s.sel.max_length;
  seed(s.old_file, true, pass.old_cursor, s.wanted, s.old_costs, max_length, s.safe_floor, floor,
       s.sel);
  seed(s.patch_file, s.patch_walk, pass.old_cursor, s.wanted, s.patch_costs, max_length,
       s.safe_floor, floor, s.sel);
  if (memo.last_new_pos == pass.new_pos - 1 && memo.last_new_pos >= 0) {
    const int32_t next = memo.last_position + 1;
    seed(s.old_file, true, next, s.wanted, s.old_costs, max_length, s.safe_floor, floor, s.sel);
    seed(s.patch_file, s.patch_walk, next, s.wanted, s.patch_costs, max_length, s.safe_floor, floor,
         s.sel);
  }
  // The place as far on from old_cursor as this search is from the first
  // with that cursor: after a few changed bytes the old file goes on there.
  const int64_t on = int64_t(pass.old_cursor) + pass.new_pos - memo.cursor_new_pos;
  if (on != pass.old_cursor && on < INT32_MAX) {
    seed(s.old_file, true, int32_t(on), s.wanted, s.old_costs, max_length, s.safe_floor, floor,
         s.sel);
    seed(s.patch_file, s.patch_walk, int32_t(on), s.wanted, s.patch_costs, max_length, s.safe_floor,
         floor, s.sel);
  }
  file_part old_part, patch_part;
  auto take = [&](file_part& part, const file_view& f, const suffix_table& t, const cost_model& cm,
                  bool sorted, const gram_table* grams) {
    prepare(part, f, t, cm);
    if (sorted) {
      take_places(part, s.wanted, max_length, s.safe_floor, floor);
      return;
    }
    // The gram table first: it serves low floors and high ones alike with
    // fewer lookups; the block table where its grams are too common.
    if (grams) take_gram_places(part, *grams, s.wanted, max_length, s.safe_floor, floor);
    if (part.how == plan::walk && blocks_ready(t.blocks))
      take_block_places(part, s.wanted, max_length, s.safe_floor, floor, s.sel);
  };
  take(old_part, s.old_file, index.old_suffixes, s.old_costs, old_sorted, old_grams);
  // When the block table cannot tell, the walk raises its floor near the
  // cursor first, which saves more than the floor found here.
  if (!old_sorted && old_part.how == plan::walk) {
    s.sel.floor = int32_t(floor);
    return false;
  }
  if (s.patch_walk)
    take(patch_part, s.patch_file, index.patch_suffixes, s.patch_costs,
         suffixes_ready(index.patch_suffixes), nullptr);
  s.sel.floor = int32_t(floor);
  const bool stopped = replay(old_part, s.wanted, s.sel, &memo);
  if (s.patch_walk) {
    if (stopped) patch_part.how = plan::walk;
    replay(patch_part, s.wanted, s.sel, &memo);
  }
  if (s.sel.has) {
    memo.last_new_pos = pass.new_pos;
    memo.last_position = s.sel.best.position;
    memo.last_length = s.sel.best.length;
  }
  return true;
}

// The floor from the candidate at old_cursor, in whichever file it lies.
void seed_at_cursor(search_frame& s, const pass_input& in, const coding_pass& pass) {
  if (pass.old_cursor < in.old_size) {
    if (s.old_walk) seed_floor(s.old_file, s.wanted, s.old_costs, s.safe_floor, s.sel);
  } else if (s.patch_walk) {
    seed_floor(s.patch_file, s.wanted, s.patch_costs, s.safe_floor, s.sel);
  }
}

// The walk of both files, pruned by the floor: first raised by the
// candidate at old_cursor (unless `seeded` says it did) and the best of
// the cheap window around it.
void search_by_walk(search_frame& s, const pass_input& in, coding_pass& pass, bool seeded = false) {
  selection& sel = s.sel;
  if (!seeded) seed_at_cursor(s, in, pass);
  if (s.old_walk)
    raise_floor_near_cursor(s.old_file, 0, s.wanted, s.old_costs, s.safe_floor, sel, &pass.memo);
  if (s.patch_walk)
    raise_floor_near_cursor(s.patch_file, patch_header_size, s.wanted, s.patch_costs, s.safe_floor,
                            sel, &pass.memo);
  if (s.old_walk)
    walk_candidates(s.old_file, 0, in.old_size, s.wanted, s.old_costs, sel, &pass.memo);
  if (s.patch_walk)
    walk_candidates(s.patch_file, patch_header_size, in.patch_size, s.wanted, s.patch_costs, sel,
                    &pass.memo);
}

// Whether a table being sorted is worth waiting for: a walk of its file
// meanwhile would scan it byte by byte for what the table answers at once.
bool wait_for(const suffix_table& t, const coding_pass& pass) {
  return wait_for_table(t, pass.stop_waiting, pass.stop_context);
}

}  // namespace

bool find_match(const pass_input& in, coding_pass& pass, int32_t type) {
  if (pass.cache.new_pos == pass.new_pos) return accept(pass, pass.cache.m);
  if (pass.new_pos == 0) pass.memo = finder_memo{};
  if (in.new_size - pass.new_pos < 3) return false;
  if (pass.old_cursor != pass.memo.cursor || pass.new_pos < pass.memo.cursor_new_pos) {
    pass.memo.cursor = pass.old_cursor;
    pass.memo.cursor_new_pos = pass.new_pos;
  }

  const position_index empty;
  const position_index& index = in.index ? *in.index : empty;
  search_frame s;
  frame_search(in, pass, type, index, s);

  // A copy at the cursor that no candidate can beat needs no table. Where
  // the old file begins with the whole new file the sorting is held: its
  // block table and the rest of its aids are begun by the first search that
  // such a copy does not answer, the sort itself by the first that they
  // cannot answer either, short walks apart while they are few.
  match whole;
  if (s.old_walk &&
      cursor_copy_wins(s.old_file, s.patch_walk ? &s.patch_file : nullptr, s.wanted,
                       s.old_costs.kind, s.patch_costs.kind, pass.old_cursor, s.sel.max_length,
                       whole) &&
      whole.length - whole.cost >= pass.min_gain)
    return accept(pass, whole);
  begin_aids(index.sorting);

  // Whether a table is sorted is read once per search: it may be published
  // meanwhile, and the search must not take it for both at once. Until it
  // is, the gram and block tables answer what they can; the rest is walked
  // or waits for the table (below).
  bool seeded = false;  // the floor holds the candidate at old_cursor
  if (s.old_walk) {
    bool old_sorted = suffixes_ready(index.old_suffixes);
    // A floor within a few bytes of the longest possible copy (a copy at
    // the cursor that runs to the end of the pattern) leaves the walk
    // little to find: such a search does not build the gram table (in
    // identical files every search is one), and walks when the block table
    // cannot tell: near the end of the new file, or among blocks too common.
    const int32_t pattern_length = std::min(s.sel.max_length, in.new_size - pass.new_pos);
    auto walk_is_short = [&] { return s.sel.floor >= pattern_length - short_walk_slack; };
    if (!old_sorted) {
      seed_at_cursor(s, in, pass);
      seeded = true;
    }
    // The gram table, which this search may have to build while the block
    // table is filled; the block table comes soon after and is waited for.
    shared_gram_table* g = index.old_grams;
    const gram_table* grams = nullptr;
    if (!old_sorted && g)
      grams = walk_is_short() ? hold_built_grams(*g)
                              : hold_grams(*g, in.old_data, 0, in.old_size, pass.stop_waiting,
                                           pass.stop_context);
    if (!old_sorted && index.old_suffixes.blocks.bits != 0)
      wait_for_blocks(index.old_suffixes, pass.stop_waiting, pass.stop_context);
    const bool answered = !old_sorted && (blocks_ready(index.old_suffixes.blocks) || grams) &&
                          search_tables(s, index, pass, false, grams);
    if (grams) put_grams(*g);
    if (answered) return s.sel.has && accept(pass, s.sel.best);
    if (!old_sorted && walk_is_short()) {
      note_short_walk(index.sorting);
      search_by_walk(s, in, pass, seeded);
      return s.sel.has && accept(pass, s.sel.best);
    }
    // While the sort waits for the gram table to be given up, nothing else
    // runs: the pass walks while the walks pay, else the sort begins.
    if (!old_sorted && g && sort_gated(*g)) {
      if (walk_before_sort(*g, pass.new_pos, in.new_size)) {
        g->walks.fetch_add(1, std::memory_order_relaxed);
        search_by_walk(s, in, pass, seeded);
        return s.sel.has && accept(pass, s.sel.best);
      }
      open_sort_gate(*g);
    }
    begin_sorting(index.sorting);
    // Otherwise a pass walks while the suffixes are sorted, when no other
    // pass does: its thread would only wait, and the table is taken as soon
    // as a search finds it ready. The others wait for it.
    if (!old_sorted) {
      if (g && g->walkers.fetch_add(1, std::memory_order_relaxed) < most_walkers &&
          g->walks.load(std::memory_order_relaxed) < most_walks &&
          !suffixes_ready(index.old_suffixes)) {
        g->walks.fetch_add(1, std::memory_order_relaxed);
        search_by_walk(s, in, pass, seeded);
        g->walkers.fetch_sub(1, std::memory_order_relaxed);
        return s.sel.has && accept(pass, s.sel.best);
      }
      if (g) g->walkers.fetch_sub(1, std::memory_order_relaxed);
      old_sorted = wait_for(index.old_suffixes, pass);
    }
    if (old_sorted) {
      if (s.patch_walk) wait_for(index.patch_suffixes, pass);
      s.old_file.byte_counts = shared_counts(index.old_suffixes);
      s.patch_file.byte_counts = shared_counts(index.patch_suffixes);
      search_tables(s, index, pass, true, nullptr);
      return s.sel.has && accept(pass, s.sel.best);
    }
  }
  search_by_walk(s, in, pass, seeded);
  return s.sel.has && accept(pass, s.sel.best);
}
