/*
 * Offers candidates to a selection in ascending file order, one stretch of equal position cost at
 * a time. For each stretch it works out the length a candidate needs, has the anchor source choose
 * a key within those bytes, and takes the anchors in turn, judging each alone or, in a long run of
 * the first new byte, the run as a whole. A better best raises the need, which can change the key
 * in mid-stretch. `from` is the first candidate still open, and anchors that lead to earlier ones
 * are passed over.
 */
#include "match/candidate_walk.h"

#include <algorithm>

#include "match/anchor_source.h"
#include "match/byte_scan.h"
#include "match/candidate_judge.h"
#include "match/run_shortcut.h"

namespace {

struct walk {
  // Must stay declared before `source`, which keeps a reference to it; a copied walk would still
  // refer to the judge of the first.
  candidate_judge judge;
  anchor_source source;
  const int32_t lo, hi;
  // The file's run last measured: data[from, end) all equal the first new byte.
  file_run measured_run;

  walk(const file_view& f, int32_t lo_, int32_t hi_, const new_view& nv, const cost_model& cm,
       selection& sel, finder_memo* memo)
      : judge(f, nv, cm, sel), source{judge, memo}, lo(lo_), hi(hi_) {}

  // One stretch of equal position cost after the other, so that each
  // stretch is searched with the bytes its own cost requires.
  bool run() {
    const file_view& f = judge.file;
    const selection& sel = judge.sel;
    if (judge.new_left < 3) return false;
    const uint8_t run_byte = judge.new_bytes[0];
    int32_t from = lo;    // the first candidate still to consider
    bool placed = false;  // the source serves the current stretch
    while (from < hi) {
      const int32_t region_end = int32_t(
          std::min<int64_t>(hi, next_position_class(judge.cm, int64_t(from) + f.base) - f.base));
      int64_t need = judge.length_needed_at(from);
      // No candidate of this stretch can have the needed bytes, but a later stretch has its own
      // cost and is asked again.
      if (need > judge.new_left || need > sel.max_length || from + need > f.size) {
        from = region_end;
        placed = false;
        continue;
      }
      if (!placed || source.worth_rechoosing(need)) {
        if (!source.choose(from, need, region_end)) {
          from = region_end;
          placed = false;
          continue;
        }
        placed = true;
      }
      for (;;) {
        if (source.anchor < 0) {
          placed = false;
          break;
        }
        const int32_t p = source.anchor - source.offset;
        if (p < from) {
          source.advance();
          continue;
        }
        // `placed` stays true, so a list keeps this anchor for the stretch it belongs to.
        if (p >= region_end) break;
        if (p + need > f.size) {
          placed = false;
          break;
        }
        judge.best_changed = false;
        // Tells below whether the source was given a new key while this candidate was handled.
        const uint32_t choices_before = source.choices;
        bool walked_run = false;
        if (source.offset == 0 && f.data[p] == run_byte && f.data[p + 1] == run_byte) {
          bool probed = false;
          if (need >= run_probe_min_need && judge.new_run.length(int32_t(need)) >= need) {
            const file_run found = probe_long_run(f, run_byte, need, p, region_end);
            if (found.start < 0) {
              from = region_end;
              placed = false;
              break;
            }
            measured_run = found;
            probed = true;
          }
          if (!probed && (p < measured_run.start || p >= measured_run.end)) {
            measured_run.start = p;
            // Bytes p and p + 1 are already known to match, so the count starts after them.
            measured_run.end = p + 2 + run_length(f.data + p + 2, run_byte, f.size - p - 2);
          }
          const file_run here{probed ? measured_run.start : p, measured_run.end};
          if (here.end - here.start >= run_shortcut_min) {
            if (offer_run(judge, here, hi)) return true;
            // The run's last byte stays open: for a run in [100, 140) `from` becomes 139, where a
            // copy may start with one run byte and go on with others.
            from = here.end - 1;
            walked_run = true;
            if (from >= region_end) {
              if (from >= hi) return false;
              source.resume_after_run(here.end);
              break;
            }
          }
        }
        if (!walked_run) {
          if (judge.measure_and_offer(p)) return true;
          from = p + 1;
        }
        if (judge.best_changed) {
          // The gain to beat has grown, so the old need would let through candidates that can no
          // longer matter.
          need = judge.length_needed_at(from);
          if (need > judge.new_left || need > sel.max_length) {
            from = region_end;
            placed = false;
            break;
          }
          if (source.worth_rechoosing(need) && !source.choose(from, need, region_end)) {
            from = region_end;
            placed = false;
            break;
          }
        }
        // A new choice already stands on its first anchor from `from` on; advancing now would skip
        // that one.
        if (source.choices != choices_before) continue;
        if (walked_run)
          source.resume_after_run(measured_run.end);
        else
          source.advance();
      }
      // A scan ends with its region; a list goes on into the next one.
      if (source.kind == anchor_kind::file_scan) placed = false;
      // A run can reach past the stretch: with `from` at 4999 and the stretch ending at 4096, 4999
      // is kept.
      from = std::max(from, region_end);
    }
    return false;
  }
};

}  // namespace

bool walk_candidates(const file_view& f, int32_t lo, int32_t hi, const new_view& nv,
                     const cost_model& cm, selection& sel, finder_memo* memo) {
  walk w(f, lo, hi, nv, cm, sel, memo);
  return w.run();
}

int32_t candidate_length(const file_view& f, int32_t p, const new_view& nv, int32_t max_length) {
  if (p < 0 || p >= f.size) return 0;
  // Keeps the comparison inside both the file and the new data; need and cost play no part here.
  int32_t limit = std::min({max_length, f.size - p, nv.size - nv.pos});
  return common_length(f.data + p, nv.data + nv.pos, limit);
}
