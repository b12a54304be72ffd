// What the pieces of the candidate walk (match/candidate_walk) share about one
// search: the file and the new data, the selection the candidates are offered
// to, and the test of whether a candidate could still change its outcome.
#pragma once
#include <algorithm>
#include <cstdint>

#include "match/byte_scan.h"
#include "match/candidate_walk.h"
#include "match/copy_cost.h"

// The run of the first new byte at the start of the new data, measured only
// as far as asked.
struct leading_run {
  const uint8_t* new_bytes = nullptr;
  int32_t new_left = 0;
  int32_t measured = 0;
  bool complete = false;  // `measured` is the whole run

  // The run's length, at most `cap`.
  int32_t length(int32_t cap) {
    cap = std::min(cap, new_left);
    if (!complete && measured < cap) {
      measured += run_length(new_bytes + measured, new_bytes[0], cap - measured);
      if (measured < cap || measured == new_left) complete = true;
    }
    return std::min(measured, cap);
  }
};

struct candidate_judge {
  const file_view& file;
  const cost_model& cm;
  selection& sel;
  const uint8_t* const new_bytes;  // new data at its position
  const int32_t new_left;          // bytes of new data from there on
  leading_run new_run;
  bool best_changed = false;  // set whenever an offer becomes the best

  candidate_judge(const file_view& f, const new_view& nv, const cost_model& cost, selection& s)
      : file(f), cm(cost), sel(s), new_bytes(nv.data + nv.pos),
        new_left(nv.size - nv.pos), new_run{new_bytes, new_left} {}

  // The best is as long as a copy may be: every later candidate with three
  // bytes is offered, since none can beat it and the stop test ends the walk.
  bool best_is_longest() const { return sel.has && sel.best.length == sel.max_length; }

  // The least gain with which a candidate could change the outcome.
  int64_t least_gain_that_matters() const {
    return sel.has ? std::max<int64_t>(sel.floor, int64_t(sel.gain) + 1) : sel.floor;
  }

  // The least length with which a candidate at q could change the outcome.
  int64_t length_needed_at(int32_t q) const {
    if (best_is_longest()) return 3;
    return std::max<int64_t>(sel.min_length,
                             least_gain_that_matters() + least_cost_at(cm, q + file.base));
  }

  // Offers the candidate at q; true when the stop test ends the walk.
  bool offer(int32_t q, int32_t length) {
    const int32_t position = q + file.base;
    const int32_t cost = copy_cost(cm, length, position);
    const int32_t gain = length - cost;
    if (!sel.has || gain > sel.gain) {
      sel.has = true;
      sel.best = match{length, position, cost};
      sel.gain = gain;
      best_changed = true;
    }
    return sel.best.length == sel.max_length;
  }

  // Offers a candidate whose length is known, if it could matter.
  bool offer_known_length(int32_t q, int32_t length) {
    if (length < 3) return false;
    if (!best_is_longest() && length < length_needed_at(q)) return false;
    return offer(q, length);
  }

  // Measures the candidate at q and offers it, if it could matter; the last
  // byte it needs is looked at first.
  bool measure_and_offer(int32_t q) {
    const int64_t need = length_needed_at(q);
    const int32_t limit = std::min({sel.max_length, file.size - q, new_left});
    if (need > limit) return false;
    if (file.data[q + need - 1] != new_bytes[need - 1]) return false;
    const int32_t length = q + file.base == sel.known_position
                               ? sel.known_length
                               : common_length(file.data + q, new_bytes, limit);
    if (length < need) return false;
    return offer(q, length);
  }
};
