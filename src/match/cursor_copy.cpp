#include "match/cursor_copy.h"

#include <algorithm>

namespace {

// The greatest gain of a candidate of at most `longest` bytes at `position`
// (a combined address). Between two lengths at which the model's length
// part changes, a longer candidate gains more, so only the last length
// before each change and `longest` itself can give the most.
int64_t most_gain(const cost_model& cm, int32_t position, int32_t longest) {
  if (longest < 3) return INT64_MIN;
  int64_t most = int64_t(longest) - copy_cost(cm, longest, position);
  for (const int32_t start : length_class_starts) {
    const int32_t length = start - 1;
    if (length >= 3 && length < longest)
      most = std::max<int64_t>(most, int64_t(length) - copy_cost(cm, length, position));
  }
  return most;
}

// Whether no candidate at a file position of [lo, hi), of at most
// `pattern` bytes, gains more than `limit`. The cost is the same across a
// position class for every length, so each class is judged by its first
// position, with the longest length that any position of it can have.
bool gains_at_most(const file_view& f, const cost_model& cm, int64_t lo, int64_t hi,
                   int32_t pattern, int64_t limit) {
  hi = std::min<int64_t>(hi, f.size);
  for (int64_t p = std::max<int64_t>(lo, f.node_start); p < hi;) {
    const int32_t longest = int32_t(std::min<int64_t>(pattern, f.size - p));
    if (most_gain(cm, int32_t(p + f.base), longest) > limit) return false;
    p = std::min<int64_t>(next_position_class(cm, p + f.base) - f.base, hi);
  }
  return true;
}

}  // namespace

bool cursor_copy_wins(const file_view& old_file, const file_view* patch, const new_view& wanted,
                      cost_kind old_kind, cost_kind patch_kind, int32_t cursor, int32_t max_length,
                      match& m) {
  const int32_t c = cursor - old_file.base;
  if (c < old_file.node_start || c >= old_file.size) return false;
  const int32_t pattern = std::min(max_length, wanted.size - wanted.pos);
  if (pattern < 3 || c > old_file.size - pattern) return false;
  // A candidate before it of the maximum length would end the walk first.
  const bool longest = pattern == max_length;
  if (longest && c > old_file.node_start) return false;
  // The last byte first: most copies at the cursor end before the pattern.
  if (old_file.data[c + pattern - 1] != wanted.data[wanted.pos + pattern - 1]) return false;
  if (candidate_length(old_file, c, wanted, max_length) != pattern) return false;
  const cost_model old_costs{old_kind, cursor};
  const int32_t cost = copy_cost(old_costs, pattern, cursor);
  const int64_t gain = int64_t(pattern) - cost;
  // A candidate before it keeps the best with an equal gain; one after it
  // needs more. After a best of the maximum length the old file's walk
  // stops, but the patch file's first candidate is still offered.
  if (!gains_at_most(old_file, old_costs, old_file.node_start, c, pattern, gain - 1)) return false;
  if (!longest && !gains_at_most(old_file, old_costs, int64_t(c) + 1, old_file.size, pattern, gain))
    return false;
  if (patch && !gains_at_most(*patch, cost_model{patch_kind, cursor}, patch->node_start,
                              patch->size, pattern, gain))
    return false;
  m = match{pattern, cursor, cost};
  return true;
}
