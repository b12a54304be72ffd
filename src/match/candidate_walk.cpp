#include "match/candidate_walk.h"

#include <algorithm>
#include <iterator>

#include "match/byte_scan.h"

namespace {

// Runs shorter than this are walked candidate by candidate.
constexpr int32_t run_min = 16;
// From this need on, runs are found by probing every need-th byte.
constexpr int64_t skip_min = 32;
// Offsets whose keys are weighed when choosing the list to follow.
constexpr int32_t anchor_span = 32;
// Beyond them, this many offsets spread up to the last one are weighed too.
constexpr int32_t far_offsets = 256;
// A shorter list is taken up mid-region only when it is this much shorter.
constexpr uint64_t reanchor_ratio = 8;
// Lists this short are followed from their head to reach a position; longer
// ones are entered by scanning the file, in chunks, and lists of moderate
// length are followed after all when a chunk found nothing.
constexpr uint64_t short_list = 32;
constexpr int32_t scan_chunk = 65536;
constexpr uint64_t walk_instead = 4096;
// Stretches shorter than this are not worth remembering.
constexpr int32_t memo_min = 256;

enum class source_kind { list2, scan };

struct walker {
  const file_view& f;
  const int32_t lo, hi;
  const cost_model& cm;
  selection& sel;
  const uint8_t* const nd;  // new data at its position
  const int32_t new_left;   // bytes of new data from there on
  const cost_kind kind;

  // Run of nd[0] at the start of the new data, measured as far as needed.
  int32_t rn_known = 0;
  bool rn_done = false;

  // The source of anchor positions r; candidates are p = r - j. A scan
  // source ends at scan_to (exclusive).
  source_kind src = source_kind::scan;
  int32_t j = 0;
  uint8_t c0 = 0, c1 = 0;
  uint32_t link = no_node;
  uint64_t count = 0;  // length of the followed list (UINT64_MAX: unknown)
  int32_t cur = -1;    // current anchor position, -1 at the end
  int32_t scan_to = 0;
  uint32_t generation = 0;  // counts the choices of a source

  // The old run last measured: data[run_from, run_end) all equal nd[0].
  int32_t run_from = -1, run_end = -1;
  bool changed = false;

  finder_memo* memo;

  walker(const file_view& f_, int32_t lo_, int32_t hi_, const new_view& nv, const cost_model& cm_,
         selection& sel_, finder_memo* memo_)
      : f(f_), lo(lo_), hi(hi_), cm(cm_), sel(sel_), nd(nv.data + nv.pos),
        new_left(nv.size - nv.pos), kind(cm_.kind), memo(memo_) {}

  int32_t new_run(int32_t cap) {
    cap = std::min(cap, new_left);
    if (!rn_done && rn_known < cap) {
      rn_known += run_length(nd + rn_known, nd[0], cap - rn_known);
      if (rn_known < cap || rn_known == new_left) rn_done = true;
    }
    return std::min(rn_known, cap);
  }

  bool special() const { return sel.has && sel.best.length == sel.max_length; }

  int64_t low_gain() const {
    return sel.has ? std::max<int64_t>(sel.floor, int64_t(sel.gain) + 1) : sel.floor;
  }

  // The least length with which a candidate at q could change the outcome.
  int64_t need_at(int32_t q) const {
    if (special()) return 3;
    return std::max<int64_t>(sel.min_length, low_gain() + least_cost_at(cm, q + f.base));
  }

  bool offer(int32_t q, int32_t length) {
    const int32_t position = q + f.base;
    const int32_t cost = copy_cost(cm, length, position);
    const int32_t gain = length - cost;
    if (!sel.has || gain > sel.gain) {
      sel.has = true;
      sel.best = match{length, position, cost};
      sel.gain = gain;
      changed = true;
    }
    return sel.best.length == sel.max_length;
  }

  bool consider_known(int32_t q, int32_t length) {
    if (length < 3) return false;
    if (!special() && length < need_at(q)) return false;
    return offer(q, length);
  }

  bool consider(int32_t q) {
    const int64_t need = need_at(q);
    const int32_t limit = std::min({sel.max_length, f.size - q, new_left});
    if (need > limit) return false;
    if (f.data[q + need - 1] != nd[need - 1]) return false;
    const int32_t length = q + f.base == sel.known_position ? sel.known_length
                                                              : common_length(f.data + q, nd, limit);
    if (length < need) return false;
    return offer(q, length);
  }

  // --- anchor sources -------------------------------------------------------

  uint32_t key_at(int32_t k) const { return uint32_t(nd[k]) << 8 | nd[k + 1]; }
  int32_t node_position(uint32_t l) const { return f.nodes[l - 1].position; }
  void set_cur_from_link() { cur = link ? node_position(link) : -1; }
  // The link of the node that describes position r of the file.
  uint32_t link_of(int32_t r) const { return uint32_t(r - f.node_start) + 1; }

  // Anchor positions lie below the candidate bound plus j, and below the
  // last byte of the file (the pair must lie inside it).
  int32_t anchor_bound(int32_t region_end) const {
    return int32_t(std::min<int64_t>(int64_t(region_end) + j, int64_t(f.size) - 1));
  }

  bool memo_holds(uint32_t key) const {
    return memo && memo->data == f.data && memo->size == f.size && memo->key == key;
  }

  // find_pair for the current key over [a, b), skipping what the memo knows
  // to lack it and telling the memo what this scan finds lacking.
  int32_t first_pair(int32_t a, int32_t b) {
    if (a >= b) return -1;
    const uint32_t key = uint32_t(c0) << 8 | c1;
    if (memo_holds(key) && a >= memo->from && a <= memo->to) {
      if (b <= memo->to) return -1;
      int32_t r = find_pair(f.data, memo->to, b, c0, c1);
      memo->to = r < 0 ? b : r;
      return r;
    }
    if (memo_holds(key) && a < memo->from && b >= memo->from) {
      int32_t r = find_pair(f.data, a, memo->from, c0, c1);
      if (r >= 0) return r;
      memo->from = a;
      if (b <= memo->to) return -1;
      r = find_pair(f.data, memo->to, b, c0, c1);
      memo->to = r < 0 ? b : r;
      return r;
    }
    int32_t r = find_pair(f.data, a, b, c0, c1);
    int32_t lacking_to = r < 0 ? b : r;
    if (memo && lacking_to - a >= memo_min) {
      memo->data = f.data;
      memo->size = f.size;
      memo->key = key;
      memo->from = a;
      memo->to = lacking_to;
    }
    return r;
  }

  void advance() {
    if (src == source_kind::scan) {
      cur = first_pair(cur + 1, scan_to);
    } else {
      link = f.nodes[link - 1].next;
      set_cur_from_link();
    }
  }

  // Puts a list source on its first node at or after `from` and below
  // `bound`, or at the end. Each node describes its own position, so the
  // first position there with the key, found by scanning, is that node; only
  // short lists are followed from their head instead.
  void locate(int32_t from, int32_t bound) {
    link = f.lists2[key_at(j)].first;
    set_cur_from_link();
    if (cur < 0 || cur >= from) return;
    if (count > short_list) {
      int32_t r = -1;
      int32_t at = from;
      while (at < bound && r < 0) {
        int32_t stop = int32_t(std::min<int64_t>(bound, int64_t(at) + scan_chunk));
        r = first_pair(at, stop);
        at = stop;
        if (r < 0 && at < bound && count <= walk_instead) break;
      }
      if (r >= 0 || at >= bound) {
        // Nothing below the bound means nothing in the region.
        link = r >= 0 ? link_of(r) : no_node;
        set_cur_from_link();
        return;
      }
    }
    while (cur >= 0 && cur < from) advance();
  }

  // The offset with the shortest list among the keys that every candidate
  // of at least `need` bytes contains.
  int32_t rarest_offset(int64_t need, uint64_t& best_count) {
    const int32_t last = int32_t(need - 2);
    int32_t best = 0;
    best_count = f.counts2[key_at(0)];
    auto weigh = [&](int32_t k) {
      uint64_t c = f.counts2[key_at(k)];
      if (c < best_count) {
        best_count = c;
        best = k;
      }
    };
    const int32_t span_end = std::min(last, anchor_span - 1);
    for (int32_t k = 1; k <= span_end && best_count > 0; ++k) weigh(k);
    if (last > span_end && best_count > 0) {
      weigh(last);
      const int32_t stride = std::max(1, (last - span_end) / far_offsets);
      for (int32_t k = span_end + stride; k < last && best_count > 0; k += stride) weigh(k);
      if (nd[0] == nd[1]) {
        int32_t rn = new_run(last + 1);
        if (rn - 1 <= last && rn - 1 > span_end) weigh(rn - 1);
      }
    }
    return best;
  }

  // Offset for a scan without list lengths. A leading run that the needed
  // bytes go beyond is stepped over, so that its key is not the run's own;
  // otherwise the furthest offset whose key is no run key, so that later
  // positions of a literal stretch still share it and its memo.
  int32_t scan_offset(int64_t need) {
    if (nd[0] == nd[1]) {
      int32_t rn = new_run(int32_t(std::min<int64_t>(need, new_left)));
      return rn - 1 <= need - 2 ? rn - 1 : 0;
    }
    const uint32_t* counts = byte_counts();
    if (!counts) return 0;
    // The key whose bytes are rarest in the file, the furthest of equals.
    const int32_t last = int32_t(std::min<int64_t>(need - 2, anchor_span - 1));
    int32_t best = 0;
    uint64_t best_weight = UINT64_MAX;
    for (int32_t k = 0; k <= last; ++k) {
      uint64_t w = uint64_t(counts[nd[k]]) * counts[nd[k + 1]];
      if (w <= best_weight) {
        best_weight = w;
        best = k;
      }
    }
    return best;
  }

  // The byte counts of this file, counted once per pass for the first file
  // that needs them; null for any other.
  const uint32_t* byte_counts() {
    if (!memo) return nullptr;
    if (!memo->counted) {
      memo->counted = f.data;
      memo->counted_size = f.size;
      for (int32_t i = 0; i < f.size; ++i) ++memo->byte_counts[f.data[i]];
    }
    return memo->counted == f.data && memo->counted_size == f.size ? memo->byte_counts : nullptr;
  }

  // An offset whose key the memo knows to be missing from most of the
  // stretch to search, or -1.
  int32_t remembered_offset(int64_t need, int32_t F, int32_t region_end) const {
    if (!memo || memo->data != f.data || memo->size != f.size) return -1;
    const int32_t last = int32_t(std::min<int64_t>(need - 2, anchor_span - 1));
    for (int32_t k = 0; k <= last; ++k) {
      if (key_at(k) != memo->key) continue;
      int64_t a = int64_t(F) + k;
      int64_t b = std::min<int64_t>(int64_t(region_end) + k, int64_t(f.size) - 1);
      if (a + memo_min >= memo->from && a <= memo->to && b - memo->to < memo_min) return k;
    }
    return -1;
  }

  bool remembered(int32_t k) const {
    return memo && memo->data == f.data && memo->size == f.size && memo->key == key_at(k);
  }

  bool choose(int32_t F, int64_t need, int32_t region_end) {
    ++generation;
    if (int32_t k = remembered_offset(need, F, region_end); k >= 0) {
      j = k;
      c0 = nd[k];
      c1 = nd[k + 1];
      if (f.lists2) {
        src = source_kind::list2;
        count = f.counts2 ? f.counts2[key_at(k)] : UINT64_MAX;
        if (count == 0) return false;
        locate(F + j, anchor_bound(region_end));
      } else {
        src = source_kind::scan;
        scan_to = anchor_bound(region_end);
        cur = first_pair(F + j, scan_to);
      }
      return true;
    }
    if (f.lists2) {
      src = source_kind::list2;
      if (f.counts2) {
        j = rarest_offset(need, count);
        if (count == 0) return false;
      } else {
        j = 0;
        count = UINT64_MAX;
      }
      c0 = nd[j];
      c1 = nd[j + 1];
      locate(F + j, anchor_bound(region_end));
      return true;
    }
    src = source_kind::scan;
    j = scan_offset(need);
    c0 = nd[j];
    c1 = nd[j + 1];
    scan_to = anchor_bound(region_end);
    cur = first_pair(F + j, scan_to);
    return true;
  }

  // Whether the source can serve a need: its anchor must lie among the
  // bytes every candidate that matters has in common with the new data.
  bool serves(int64_t need) const { return j <= need - 2; }

  // After the best improved: a much shorter list may now serve.
  bool worth_rechoosing(int64_t need) {
    if (!serves(need)) return true;
    if (src == source_kind::scan) return scan_offset(need) != j && !remembered(j);
    if (!f.counts2) return false;
    uint64_t c;
    int32_t k = rarest_offset(need, c);
    return k != j && c * reanchor_ratio < count;
  }

  // --- runs -------------------------------------------------------------------

  // Candidates q in [p, min(e - 1, hi)) inside the old run data[p, e) of
  // v = nd[0]. Returns true when the stop test ended the walk.
  bool walk_run(int32_t p, int32_t e) {
    const int32_t b = std::min(e - 1, hi);
    const int32_t rn = new_run(e - p + 1);  // exact when it is at most e - p
    const int64_t pivot = int64_t(e) - rn;   // the candidate whose run equals the new one
    const int32_t m = sel.max_length;
    int32_t q = p;
    while (q < b) {
      const int32_t r = e - q;
      int32_t length;
      if (r > rn) {
        length = std::min(m, rn);
      } else if (r < rn) {
        length = std::min(m, r);
      } else if (rn >= m) {
        length = m;
      } else {
        int32_t limit = std::min({m - rn, f.size - e, new_left - rn});
        length = rn + common_length(f.data + e, nd + rn, limit);
      }
      if (consider_known(q, length)) return true;
      // Up to the next edge the cost is constant and the length does not
      // grow, so no later candidate of the stretch can beat this one.
      int64_t next = b;
      next = std::min(next, next_position_class(cm, int64_t(q) + f.base) - f.base);
      if (pivot > q) next = std::min(next, pivot);
      if (pivot + 1 > q) next = std::min(next, pivot + 1);
      for (int32_t t : length_class_starts) {
        int64_t edge = int64_t(e) - t + 1;
        if (edge > q) next = std::min(next, edge);
      }
      q = int32_t(next);
    }
    return false;
  }

  // Moves the source to the first anchor at or after e - 1 once the run
  // data[p, e) has been walked (j is 0 and the run is at least 2 long).
  void resume_after_run(int32_t e) {
    if (src == source_kind::scan) {
      cur = first_pair(e - 1, scan_to);
    } else {
      link = f.nodes[e - 2 - f.node_start].next;
      set_cur_from_link();
    }
  }

  // The walk, one stretch of equal position cost after the other, so that
  // each stretch is searched with the bytes its own cost requires.
  bool run() {
    if (new_left < 3) return false;
    const uint8_t v = nd[0];
    int32_t F = lo;
    bool placed = false;
    while (F < hi) {
      const int32_t region_end =
          int32_t(std::min<int64_t>(hi, next_position_class(cm, int64_t(F) + f.base) - f.base));
      int64_t need = need_at(F);
      if (need > new_left || need > sel.max_length || F + need > f.size) {
        F = region_end;
        placed = false;
        continue;
      }
      if (!placed || worth_rechoosing(need)) {
        if (!choose(F, need, region_end)) {
          F = region_end;
          placed = false;
          continue;
        }
        placed = true;
      }
      for (;;) {
        if (cur < 0) {
          placed = false;
          break;
        }
        const int32_t p = cur - j;
        if (p < F) {
          advance();
          continue;
        }
        if (p >= region_end) break;
        if (p + need > f.size) {
          placed = false;
          break;
        }
        changed = false;
        const uint32_t source_before = generation;
        bool walked_run = false;
        int32_t p_run = -1;
        if (j == 0 && f.data[p] == v && f.data[p + 1] == v) {
          if (need >= skip_min && new_run(int32_t(need)) >= need) {
            // Every candidate that matters holds `need` bytes of v: probe the
            // last of them, and when it is no v, or its run is too short,
            // no candidate up to there matters.
            int32_t s = -1, e = -1;
            int32_t x = p;
            while (x < region_end) {
              const int64_t probe = int64_t(x) + need - 1;
              if (probe >= f.size) break;
              const int32_t at = int32_t(probe);
              if (f.data[at] != v) {
                x = at + 1;
                continue;
              }
              s = at - run_length_back(f.data + at, v, at - x);
              e = at + 1 + run_length(f.data + at + 1, v, f.size - at - 1);
              if (e - s >= need) break;
              s = -1;
              x = e + 1;
            }
            if (s < 0 || s >= region_end) {
              F = region_end;
              placed = false;
              break;
            }
            run_from = s;
            run_end = e;
            p_run = s;
          }
          if (p_run < 0 && (p < run_from || p >= run_end)) {
            run_from = p;
            run_end = p + 2 + run_length(f.data + p + 2, v, f.size - p - 2);
          }
          const int32_t e = run_end;
          const int32_t start = p_run >= 0 ? p_run : p;
          if (e - start >= run_min) {
            if (walk_run(start, e)) return true;
            F = e - 1;
            walked_run = true;
            if (F >= region_end) {
              if (F >= hi) return false;
              resume_after_run(e);
              break;
            }
          }
        }
        if (!walked_run) {
          if (consider(p)) return true;
          F = p + 1;
        }
        if (changed) {
          need = need_at(F);
          if (need > new_left || need > sel.max_length) {
            F = region_end;
            placed = false;
            break;
          }
          if (worth_rechoosing(need) && !choose(F, need, region_end)) {
            F = region_end;
            placed = false;
            break;
          }
        }
        if (generation != source_before) continue;
        if (walked_run)
          resume_after_run(run_end);
        else
          advance();
      }
      // A scan ends with its region; a list goes on into the next one.
      if (src == source_kind::scan) placed = false;
      F = std::max(F, region_end);
    }
    return false;
  }
};

}  // namespace

bool walk_candidates(const file_view& f, int32_t lo, int32_t hi, const new_view& nv,
                     const cost_model& cm, selection& sel, finder_memo* memo) {
  walker w(f, lo, hi, nv, cm, sel, memo);
  return w.run();
}

int32_t candidate_length(const file_view& f, int32_t p, const new_view& nv, int32_t max_length) {
  if (p < 0 || p >= f.size) return 0;
  int32_t limit = std::min({max_length, f.size - p, nv.size - nv.pos});
  return common_length(f.data + p, nv.data + nv.pos, limit);
}
