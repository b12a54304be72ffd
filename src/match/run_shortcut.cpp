#include "match/run_shortcut.h"

#include <algorithm>

#include "match/byte_scan.h"
#include "match/copy_cost.h"

bool offer_run(candidate_judge& judge, file_run run, int32_t hi) {
  const file_view& f = judge.file;
  const int32_t e = run.end;
  const int32_t last = std::min(e - 1, hi);
  const int32_t new_run = judge.new_run.length(e - run.start + 1);  // exact when at most e - start
  const int64_t pivot = int64_t(e) - new_run;  // the candidate whose run equals the new one
  const int32_t longest = judge.sel.max_length;
  int32_t q = run.start;
  while (q < last) {
    const int32_t file_run_left = e - q;
    int32_t length;
    if (file_run_left > new_run) {
      length = std::min(longest, new_run);
    } else if (file_run_left < new_run) {
      length = std::min(longest, file_run_left);
    } else if (new_run >= longest) {
      length = longest;
    } else {
      int32_t limit = std::min({longest - new_run, f.size - e, judge.new_left - new_run});
      length = new_run + common_length(f.data + e, judge.new_bytes + new_run, limit);
    }
    if (judge.offer_known_length(q, length)) return true;
    // Up to the next edge the cost is constant and the length does not
    // grow, so no later candidate of the stretch can beat this one.
    int64_t next = last;
    next = std::min(next, next_position_class(judge.cm, int64_t(q) + f.base) - f.base);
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

file_run probe_long_run(const file_view& f, uint8_t byte, int64_t need, int32_t from,
                        int32_t region_end) {
  // Every candidate that matters holds `need` bytes of `byte`: probe the
  // last of them, and when it is another byte, or its run is too short, no
  // candidate up to there matters.
  file_run run;
  int32_t x = from;
  while (x < region_end) {
    const int64_t probe = int64_t(x) + need - 1;
    if (probe >= f.size) break;
    const int32_t at = int32_t(probe);
    if (f.data[at] != byte) {
      x = at + 1;
      continue;
    }
    run.start = at - run_length_back(f.data + at, byte, at - x);
    run.end = at + 1 + run_length(f.data + at + 1, byte, f.size - at - 1);
    if (run.end - run.start >= need) break;
    run.start = -1;
    x = run.end + 1;
  }
  if (run.start >= region_end) run.start = -1;
  return run;
}
