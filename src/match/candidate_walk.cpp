#include "match/candidate_walk.h"

#include <algorithm>

#include "match/byte_scan.h"

namespace {

// Runs shorter than this are walked node by node.
constexpr int32_t run_min = 16;
// Offsets whose keys are weighed when choosing the list to follow.
constexpr int32_t anchor_span = 32;
// A shorter list is taken up mid-walk only when it is this much shorter.
constexpr uint32_t reanchor_ratio = 8;
// Lists this short are followed from their head to reach a window.
constexpr uint32_t short_list = 32;

enum class source_kind { list2, list1, scan, none };

struct walker {
  const file_view& f;
  int32_t lo, hi;
  const cost_model& cm;
  selection& sel;
  bool windowed;
  const uint8_t* nd;   // new data at its position
  int32_t new_left;    // bytes of new data from there on
  cost_kind kind;

  // Run of nd[0] at the start of the new data, measured as far as needed.
  int32_t rn_known = 0;
  bool rn_done = false;

  // The source of anchor positions r; candidates are p = r - j.
  source_kind src = source_kind::none;
  int32_t j = 0;
  uint8_t c0 = 0, c1 = 0;
  uint32_t link = no_node;
  uint32_t count = 0;  // length of the followed list, when known
  int32_t cur = -1;    // current anchor position, -1 at the end

  // The old run last measured: data[run_from, run_end) all equal nd[0].
  int32_t run_from = -1, run_end = -1;
  bool changed = false;
  uint32_t generation = 0;  // counts the choices of a source

  walker(const file_view& f_, int32_t lo_, int32_t hi_, const new_view& nv, const cost_model& cm_,
         selection& sel_, bool windowed_)
      : f(f_), lo(lo_), hi(hi_), cm(cm_), sel(sel_), windowed(windowed_),
        nd(nv.data + nv.pos), new_left(nv.size - nv.pos), kind(cm_.kind) {}

  int32_t new_run(int32_t cap) {
    cap = std::min(cap, new_left);
    if (!rn_done && rn_known < cap) {
      int32_t n = run_length(nd + rn_known, nd[0], cap - rn_known);
      rn_known += n;
      if (rn_known < cap || rn_known == new_left) rn_done = true;
    }
    return std::min(rn_known, cap);
  }

  bool special() const { return sel.has && sel.best.length == sel.max_length; }

  int64_t low_gain() const {
    return sel.has ? std::max<int64_t>(sel.floor, int64_t(sel.gain) + 1) : sel.floor;
  }

  int64_t need_at(int32_t q) const {
    if (special()) return 3;
    return std::max<int64_t>(3, low_gain() + least_cost_at(cm, q + f.base));
  }

  int64_t need_global() const {
    if (special()) return 3;
    return std::max<int64_t>(3, low_gain() + least_cost(kind));
  }

  bool offer(int32_t q, int32_t length) {
    int32_t position = q + f.base;
    int32_t cost = copy_cost(cm, length, position);
    int32_t gain = length - cost;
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
    int64_t need = need_at(q);
    int32_t limit = std::min({sel.max_length, f.size - q, new_left});
    if (need > limit) return false;
    if (f.data[q + need - 1] != nd[need - 1]) return false;
    int32_t length = q + f.base == sel.known_position ? sel.known_length
                                                        : common_length(f.data + q, nd, limit);
    if (length < need) return false;
    return offer(q, length);
  }

  // --- anchor sources -------------------------------------------------------

  uint32_t key_at(int32_t k) const { return uint32_t(nd[k]) << 8 | nd[k + 1]; }

  int32_t node_position(uint32_t l) const { return f.nodes[l - 1].position; }

  void set_cur_from_link() { cur = link ? node_position(link) : -1; }

  int32_t scan_end() const {
    return int32_t(std::min<int64_t>(int64_t(hi) + j, int64_t(f.size) - 1));
  }

  void scan_from(int32_t from) {
    int32_t to = scan_end();
    cur = from < to ? find_pair(f.data, from, to, c0, c1) : -1;
  }

  // The link of the node that describes position r of the file.
  uint32_t link_of(int32_t r) const { return uint32_t(r - f.node_start) + 1; }

  // First node of the followed list at or after position `from`.
  void locate(int32_t from) {
    const list_head& head = src == source_kind::list2 ? f.lists2[key_at(j)] : f.lists1[c0];
    link = head.first;
    set_cur_from_link();
    if (cur < 0 || cur >= from) return;
    if (windowed && src == source_kind::list2 && count > short_list) {
      // Each node describes its own position, so the first position at or
      // after `from` with the key is also the first node of the list there.
      int32_t to = scan_end();
      int32_t r = from < to ? find_pair(f.data, from, to, c0, c1) : -1;
      link = r < 0 ? no_node : link_of(r);
      set_cur_from_link();
      return;
    }
    while (cur >= 0 && cur < from) advance();
  }

  void advance() {
    if (src == source_kind::scan) {
      scan_from(cur + 1);
    } else {
      link = f.nodes[link - 1].next;
      set_cur_from_link();
    }
  }

  // The anchor offset with the shortest list among the keys that every
  // candidate of at least `need` bytes must contain.
  int32_t rarest_offset(int64_t need, uint32_t& best_count) {
    int32_t last = int32_t(need - 2);
    int32_t best = 0;
    best_count = f.counts2[key_at(0)];
    auto weigh = [&](int32_t k) {
      uint32_t c = f.counts2[key_at(k)];
      if (c < best_count) {
        best_count = c;
        best = k;
      }
    };
    int32_t span_end = std::min(last, anchor_span - 1);
    for (int32_t k = 1; k <= span_end && best_count > 0; ++k) weigh(k);
    if (last > span_end && best_count > 0) {
      weigh(last);
      if (nd[0] == nd[1]) {
        int32_t rn = new_run(last + 1);
        if (rn >= 2 && rn - 1 <= last && rn - 1 > span_end) weigh(rn - 1);
      }
    }
    return best;
  }

  // Offset for a scan without list lengths: past a leading run when the
  // needed bytes go beyond it, so that its key is not the run's own.
  int32_t scan_offset(int64_t need) {
    if (nd[0] != nd[1]) return 0;
    int32_t rn = new_run(int32_t(std::min<int64_t>(need, new_left)));
    return rn - 1 <= need - 2 ? rn - 1 : 0;
  }

  // Chooses the source for the candidates from F on; false when none can
  // matter.
  bool choose(int32_t F, int64_t need) {
    ++generation;
    if (f.lists2 && f.counts2) {
      uint32_t c;
      int32_t k = rarest_offset(need, c);
      if (c == 0) return false;
      src = source_kind::list2;
      j = k;
      count = c;
      c0 = nd[k];
      c1 = nd[k + 1];
      locate(F + j);
      return true;
    }
    if (!windowed && (f.lists2 || f.lists1)) {
      src = f.lists2 ? source_kind::list2 : source_kind::list1;
      j = 0;
      c0 = nd[0];
      c1 = nd[1];
      count = UINT32_MAX;
      locate(F);
      return true;
    }
    src = source_kind::scan;
    j = scan_offset(need);
    c0 = nd[j];
    c1 = nd[j + 1];
    scan_from(F + j);
    return true;
  }

  // After the best improved: a much shorter list, or a scan past the run,
  // may now serve.
  bool reconsider(int32_t F) {
    int64_t need = need_global();
    if (need > new_left || need > sel.max_length) return true;
    if (src == source_kind::list2 && f.counts2) {
      uint32_t c;
      int32_t k = rarest_offset(need, c);
      if (c == 0) return false;
      if (k != j && uint64_t(c) * reanchor_ratio < count) return choose(F, need);
    } else if (src == source_kind::scan) {
      if (scan_offset(need) != j) return choose(F, need);
    }
    return true;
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
      int32_t r = e - q;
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
      scan_from(e - 1);
    } else if (src == source_kind::list1) {
      link = link_of(e - 1);
      set_cur_from_link();
    } else {
      link = f.nodes[e - 2 - f.node_start].next;
      set_cur_from_link();
    }
  }

  bool run() {
    if (new_left < 3 || lo >= hi) return false;
    int32_t F = lo;
    int64_t need = need_global();
    if (need > new_left || need > sel.max_length) return false;
    if (!choose(F, need)) return false;
    const uint8_t v = nd[0];
    for (;;) {
      if (cur < 0) return false;
      int32_t p = cur - j;
      if (p < F) {
        advance();
        continue;
      }
      if (p >= hi) return false;
      need = need_global();
      if (need > new_left || need > sel.max_length || p + need > f.size) return false;
      changed = false;
      const uint32_t source_before = generation;
      if (j == 0 && f.data[p] == v && f.data[p + 1] == v) {
        if (p < run_from || p >= run_end) {
          run_from = p;
          run_end = p + 2 + run_length(f.data + p + 2, v, f.size - p - 2);
        }
        const int32_t e = run_end;
        if (e - p >= run_min) {
          if (walk_run(p, e)) return true;
          if (e - 1 >= hi) return false;
          F = e - 1;
          if (changed && !reconsider(F)) return false;
          if (generation == source_before) resume_after_run(e);
          continue;
        }
      }
      if (consider(p)) return true;
      F = p + 1;
      if (changed && !reconsider(F)) return false;
      if (generation == source_before) advance();
    }
  }
};

}  // namespace

bool walk_candidates(const file_view& f, int32_t lo, int32_t hi, const new_view& nv,
                     const cost_model& cm, selection& sel, bool windowed) {
  walker w(f, lo, hi, nv, cm, sel, windowed);
  return w.run();
}

int32_t candidate_length(const file_view& f, int32_t p, const new_view& nv, int32_t max_length) {
  if (p < 0 || p >= f.size) return 0;
  int32_t limit = std::min({max_length, f.size - p, nv.size - nv.pos});
  return common_length(f.data + p, nv.data + nv.pos, limit);
}
