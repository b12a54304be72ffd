#include "match/suffix_search.h"

#include <algorithm>
#include <cstdlib>

#include "match/byte_scan.h"
#include "match/suffix_keys.h"

namespace {

// The common length of the suffix at p with the pattern, knowing that at
// least `known` and at most `bound` bytes agree.
int32_t common_at(const suffix_search& s, int32_t p, int32_t known, int32_t bound) {
  const int32_t limit = std::min({bound, s.pattern_length, s.size - p});
  if (known >= limit) return limit;
  return known + common_length(s.data + p + known, s.pattern + known, limit - known);
}

// The places after the next few on a side are random reads of the file:
// ask for them while the next ones are compared.
constexpr int32_t read_ahead = 4;

void read_ahead_left(const suffix_search& s) {
  if (s.left - read_ahead >= s.first) __builtin_prefetch(s.data + s.sorted[s.left - read_ahead]);
}

void read_ahead_right(const suffix_search& s) {
  if (s.right + read_ahead < s.end) __builtin_prefetch(s.data + s.sorted[s.right + read_ahead]);
}

void load_left(suffix_search& s, int32_t bound) {
  s.left_length = s.left >= s.first ? common_at(s, s.sorted[s.left], 2, bound) : -1;
}

void load_right(suffix_search& s, int32_t bound) {
  s.right_length = s.right < s.end ? common_at(s, s.sorted[s.right], 2, bound) : -1;
}

}  // namespace

void begin_suffix_search(suffix_search& s, const suffix_table& t, const uint8_t* data, int32_t size,
                         const uint8_t* pattern, int32_t pattern_length) {
  s.data = data;
  s.size = size;
  s.sorted = t.sorted;
  s.pattern = pattern;
  s.pattern_length = pattern_length;
  const key_stretch key = stretch_of_key(t, data, pattern[0], pattern[1]);
  s.first = key.first;
  s.end = key.end;
  // Binary search for the first suffix not below the pattern. Every suffix
  // of the stretch shares the two key bytes; the bytes that both bounds
  // share with the pattern are shared by everything between them.
  int32_t lo = s.first - 1, hi = s.end;
  int32_t lo_length = 2, hi_length = 2;
  // Each step waits on two dependent random reads, the table entry and the
  // file bytes it names. Either half comes next, so the file bytes of both
  // next middles are asked for (their entries were asked for a step ago),
  // and the entries of the four middles after them: a step then waits for
  // reads begun a step earlier instead of starting its own.
  if (hi - lo > 1) __builtin_prefetch(s.sorted + lo + (hi - lo) / 2);
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t left_mid = lo + (mid - lo) / 2, right_mid = mid + (hi - mid) / 2;
    if (mid - lo > 1) {
      __builtin_prefetch(data + s.sorted[left_mid] + 2);
      __builtin_prefetch(s.sorted + lo + (left_mid - lo) / 2);
      __builtin_prefetch(s.sorted + left_mid + (mid - left_mid) / 2);
    }
    if (hi - mid > 1) {
      __builtin_prefetch(data + s.sorted[right_mid] + 2);
      __builtin_prefetch(s.sorted + mid + (right_mid - mid) / 2);
      __builtin_prefetch(s.sorted + right_mid + (hi - right_mid) / 2);
    }
    const int32_t p = s.sorted[mid];
    const int32_t length = common_at(s, p, std::min(lo_length, hi_length), pattern_length);
    const bool below =
        length < pattern_length && (p + length == size || data[p + length] < pattern[length]);
    if (below) {
      lo = mid;
      lo_length = length;
    } else {
      hi = mid;
      hi_length = length;
    }
  }
  s.left = lo;
  s.right = hi;
  for (int32_t k = 1; k < read_ahead; ++k) {
    if (lo - k >= s.first) __builtin_prefetch(data + s.sorted[lo - k]);
    if (hi + k < s.end) __builtin_prefetch(data + s.sorted[hi + k]);
  }
  s.left_length = lo >= s.first ? lo_length : -1;
  s.right_length = hi < s.end ? hi_length : -1;
}

void take_longest(suffix_search& s, int32_t& position, int32_t& length) {
  if (s.left_length >= s.right_length) {
    position = s.sorted[s.left];
    length = s.left_length;
    --s.left;
    read_ahead_left(s);
    load_left(s, length);
  } else {
    position = s.sorted[s.right];
    length = s.right_length;
    ++s.right;
    read_ahead_right(s);
    load_right(s, length);
  }
}

// Where a run of entries of one common length ends. From `start`, which has
// `length`, entries are tried in direction `dir` (-1 or +1) by doubling
// steps, then the edge is found by bisection; `limit` is the first entry out
// of range in that direction. `good` is the last entry of the run, `bad` the
// next one (limit when the run reaches it) and `bad_length` its length (-1
// when it is the limit).
struct run_edge {
  int32_t good, bad, bad_length;
};

run_edge find_run_edge(const suffix_search& s, int32_t start, int32_t limit, int32_t dir,
                       int32_t length) {
  run_edge e{start, limit, -1};
  for (int32_t step = 1;; step *= 2) {
    const int32_t i = start + dir * step;
    if (dir < 0 ? i <= limit : i >= limit) break;
    const int32_t l = common_at(s, s.sorted[i], 2, length);
    if (l < length) {
      e.bad = i;
      e.bad_length = l;
      break;
    }
    e.good = i;
  }
  while ((e.bad - e.good) * dir > 1) {
    const int32_t mid = std::min(e.good, e.bad) + std::abs(e.bad - e.good) / 2;
    const int32_t l = common_at(s, s.sorted[mid], 2, length);
    if (l < length) {
      e.bad = mid;
      e.bad_length = l;
    } else {
      e.good = mid;
    }
  }
  return e;
}

void take_run(suffix_search& s, int32_t& from, int32_t& to, int32_t& length) {
  if (s.left_length >= s.right_length) {
    length = s.left_length;
    const run_edge e = find_run_edge(s, s.left, s.first - 1, -1, length);
    from = e.good;
    to = s.left + 1;
    s.left = e.good - 1;
    if (s.left >= s.first && e.bad == s.left) {
      s.left_length = e.bad_length;
    } else {
      load_left(s, length);
    }
    read_ahead_left(s);
  } else {
    length = s.right_length;
    const run_edge e = find_run_edge(s, s.right, s.end, +1, length);
    from = s.right;
    to = e.good + 1;
    s.right = e.good + 1;
    if (s.right < s.end && e.bad == s.right) {
      s.right_length = e.bad_length;
    } else {
      load_right(s, length);
    }
    read_ahead_right(s);
  }
}
