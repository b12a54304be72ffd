#include "match/suffix_search.h"

#include <algorithm>
#include <cstdlib>

#include "match/byte_scan.h"
#include "match/suffix_keys.h"
#include "match/suffix_sorting.h"

namespace {

// The common length of the suffix at p with the pattern, knowing that at
// least `known` and at most `bound` bytes agree.
int32_t common_at(const suffix_search& s, int32_t p, int32_t known, int32_t bound) {
  const int32_t limit = std::min({bound, s.pattern_length, s.size - p});
  if (known >= limit) return limit;
  return known + common_length(s.data + p + known, s.pattern + known, limit - known);
}

// The places after the next few on a side are random reads of the file:
// ask for them while the next ones are compared (unless the common lengths
// spare those reads).
constexpr int32_t read_ahead = 4;

void read_ahead_left(const suffix_search& s) {
  if (!s.common && s.left - read_ahead >= s.first)
    __builtin_prefetch(s.data + s.sorted[s.left - read_ahead]);
}

void read_ahead_right(const suffix_search& s) {
  if (!s.common && s.right + read_ahead < s.end)
    __builtin_prefetch(s.data + s.sorted[s.right + read_ahead]);
}

void load_left(suffix_search& s, int32_t bound) {
  s.left_length = s.left >= s.first ? common_at(s, s.sorted[s.left], s.known, bound) : -1;
}

void load_right(suffix_search& s, int32_t bound) {
  s.right_length = s.right < s.end ? common_at(s, s.sorted[s.right], s.known, bound) : -1;
}

}  // namespace

void begin_suffix_search(suffix_search& s, const suffix_table& t, const uint8_t* data, int32_t size,
                         const uint8_t* pattern, int32_t pattern_length) {
  s.data = data;
  s.size = size;
  s.sorted = t.sorted;
  s.pattern = pattern;
  s.pattern_length = pattern_length;
  const key_stretch k = stretch_of(t, pattern);
  s.first = k.first;
  s.end = k.end;
  s.known = t.key_bits / 8;
  s.common = common_ready(t) ? t.common : nullptr;
  // Binary search for the first suffix not below the pattern. Every suffix
  // of the stretch shares the key's whole bytes; the bytes that both bounds
  // share with the pattern are shared by everything between them.
  int32_t lo = s.first - 1, hi = s.end;
  int32_t lo_length = s.known, hi_length = s.known;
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
  for (int32_t k = 1; !s.common && k < read_ahead; ++k) {
    if (lo - k >= s.first) __builtin_prefetch(data + s.sorted[lo - k]);
    if (hi + k < s.end) __builtin_prefetch(data + s.sorted[hi + k]);
  }
  s.left_length = lo >= s.first ? lo_length : -1;
  s.right_length = hi < s.end ? hi_length : -1;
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
    const int32_t l = common_at(s, s.sorted[i], s.known, length);
    if (l < length) {
      e.bad = i;
      e.bad_length = l;
      break;
    }
    e.good = i;
  }
  while ((e.bad - e.good) * dir > 1) {
    const int32_t mid = std::min(e.good, e.bad) + std::abs(e.bad - e.good) / 2;
    const int32_t l = common_at(s, s.sorted[mid], s.known, length);
    if (l < length) {
      e.bad = mid;
      e.bad_length = l;
    } else {
      e.good = mid;
    }
  }
  return e;
}

// The same from the common lengths of neighbours: the common length of the
// next entry is the smaller of this one's and the pair's. Up to common_cap
// that is a scan of the pairs for the first one below `length`, which costs
// no read of the file; beyond it only a pair that shares common_cap bytes or
// more needs the file, and after a few of those the doubling steps take over.
run_edge scan_run_edge(const suffix_search& s, int32_t start, int32_t limit, int32_t dir,
                       int32_t length) {
  run_edge e{start, limit, -1};
  if (length <= common_cap) {
    constexpr int32_t most_scanned = 1 << 16;
    const int32_t room = std::min((limit - start) * dir - 1, most_scanned);
    const int32_t run = dir < 0 ? run_at_least_back(s.common + start + 1, uint8_t(length), room)
                                : run_at_least(s.common + start + 1, uint8_t(length), room);
    e.good = start + dir * run;
    if (run == most_scanned) return find_run_edge(s, e.good, limit, dir, length);
    const int32_t next = e.good + dir;
    if (next != limit) {
      e.bad = next;
      e.bad_length = s.common[dir < 0 ? e.good : next];
    }
    return e;
  }
  constexpr int32_t measured_before_doubling = 32;
  for (int32_t measured = 0; measured < measured_before_doubling;) {
    const int32_t next = e.good + dir;
    if (next == limit) return e;
    const int32_t pair = s.common[dir < 0 ? e.good : next];
    int32_t l = pair;
    if (pair >= common_cap) {
      l = common_at(s, s.sorted[next], common_cap, length);
      ++measured;
    }
    if (l < length) {
      e.bad = next;
      e.bad_length = l;
      return e;
    }
    e.good = next;
  }
  return find_run_edge(s, e.good, limit, dir, length);
}

run_edge run_edge_of(const suffix_search& s, int32_t start, int32_t limit, int32_t dir,
                     int32_t length) {
  return s.common ? scan_run_edge(s, start, limit, dir, length)
                  : find_run_edge(s, start, limit, dir, length);
}

void take_run(suffix_search& s, int32_t& from, int32_t& to, int32_t& length) {
  if (s.left_length >= s.right_length) {
    length = s.left_length;
    const run_edge e = run_edge_of(s, s.left, s.first - 1, -1, length);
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
    const run_edge e = run_edge_of(s, s.right, s.end, +1, length);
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
