#include "match/byte_induction.h"

#include <algorithm>

#include "match/sort_crew.h"

namespace {

// Reads at sorted positions are random: they are asked for this many
// entries early.
constexpr int32_t ahead = 24;
constexpr int32_t check_every = 1 << 20;

// Which entries of a stretch of bucket c a scan places, by the byte d before
// them: the forward scan every d >= c (d == c into c itself); the backward
// scan every d < c, and d == c where the entry is S-type (`own`).
struct rule {
  bool forward;
  bool own;
  int32_t c;
  bool takes(int32_t d) const { return forward ? d >= c : d < c || (own && d == c); }
};

// The plain scan of sa[a, b): entry x > 0 goes to the bucket of s[x - 1],
// at its head (forward) or its tail (backward), which then moves on.
bool scan_alone(const uint8_t* s, int32_t* sa, int32_t a, int32_t b, rule r, int32_t* ends,
                const std::atomic<bool>* cancel) {
  if (r.forward) {
    for (int32_t i = a; i < b; ++i) {
      if ((i - a) % check_every == check_every - 1 && cancel &&
          cancel->load(std::memory_order_relaxed))
        return false;
      if (i + ahead < b && sa[i + ahead] > 0) __builtin_prefetch(s + sa[i + ahead] - 1);
      const int32_t x = sa[i];
      if (x <= 0) continue;
      const int32_t d = s[x - 1];
      if (r.takes(d)) sa[ends[d]++] = x - 1;
    }
  } else {
    for (int32_t i = b - 1; i >= a; --i) {
      if ((b - 1 - i) % check_every == check_every - 1 && cancel &&
          cancel->load(std::memory_order_relaxed))
        return false;
      if (i - ahead >= a && sa[i - ahead] > 0) __builtin_prefetch(s + sa[i - ahead] - 1);
      const int32_t x = sa[i];
      if (x <= 0) continue;
      const int32_t d = s[x - 1];
      if (r.takes(d)) sa[--ends[d]] = x - 1;
    }
  }
  return true;
}

// One stretch shared by the crew: share m is the m-th part in the scan's
// order (from the right for the backward scan).
struct shared_scan {
  const uint8_t* s;
  int32_t* sa;
  int32_t a, b;
  rule r;
  int parts;
  bool writing;  // false: count
  int32_t at[sort_crew::max_size][256];

  void share(int32_t m, int32_t& lo, int32_t& hi) const {
    const int64_t length = b - a;
    if (r.forward) {
      lo = int32_t(a + length * m / parts);
      hi = int32_t(a + length * (m + 1) / parts);
    } else {
      lo = int32_t(b - length * (m + 1) / parts);
      hi = int32_t(b - length * m / parts);
    }
  }
};

void scan_share(void* context, int member) {
  shared_scan& j = *static_cast<shared_scan*>(context);
  int32_t lo, hi;
  j.share(member, lo, hi);
  int32_t* at = j.at[member];
  const uint8_t* s = j.s;
  int32_t* sa = j.sa;
  if (!j.writing) {
    std::fill(at, at + 256, 0);
    for (int32_t i = lo; i < hi; ++i) {
      if (i + ahead < hi && sa[i + ahead] > 0) __builtin_prefetch(s + sa[i + ahead] - 1);
      const int32_t x = sa[i];
      if (x > 0 && j.r.takes(s[x - 1])) ++at[s[x - 1]];
    }
    return;
  }
  if (j.r.forward) {
    for (int32_t i = lo; i < hi; ++i) {
      if (i + ahead < hi && sa[i + ahead] > 0) __builtin_prefetch(s + sa[i + ahead] - 1);
      const int32_t x = sa[i];
      if (x <= 0) continue;
      const int32_t d = s[x - 1];
      if (j.r.takes(d)) sa[at[d]++] = x - 1;
    }
  } else {
    for (int32_t i = hi - 1; i >= lo; --i) {
      if (i - ahead >= lo && sa[i - ahead] > 0) __builtin_prefetch(s + sa[i - ahead] - 1);
      const int32_t x = sa[i];
      if (x <= 0) continue;
      const int32_t d = s[x - 1];
      if (j.r.takes(d)) sa[--at[d]] = x - 1;
    }
  }
}

// Scans sa[a, b) by `r`, shared when it is long enough: the members count
// what their shares place in each bucket, each share's places follow those
// of the shares before it, and then the members write.
bool scan(const uint8_t* s, int32_t* sa, int32_t a, int32_t b, rule r, int32_t* ends,
          sort_crew& crew, int32_t split_from, const std::atomic<bool>* cancel) {
  if (b - a < split_from || crew.size == 1) return scan_alone(s, sa, a, b, r, ends, cancel);
  if (cancel && cancel->load(std::memory_order_relaxed)) return false;
  static_assert(sizeof(shared_scan) < 64 * 1024);
  shared_scan j{s, sa, a, b, r, crew.size, false, {}};
  run_crew(crew, scan_share, &j);
  for (int32_t d = 0; d < 256; ++d) {
    int32_t end = ends[d];
    for (int m = 0; m < j.parts; ++m) {
      const int32_t count = j.at[m][d];
      j.at[m][d] = end;
      end += r.forward ? count : -count;
    }
    ends[d] = end;
  }
  j.writing = true;
  run_crew(crew, scan_share, &j);
  return true;
}

}  // namespace

bool induce_bytes(const uint8_t* s, int32_t* sa, int32_t n, const int32_t* counts, sort_crew& crew,
                  int32_t split_from, const std::atomic<bool>* cancel) {
  int32_t start[256], end[256], ends[256];
  int32_t sum = 0;
  for (int32_t c = 0; c < 256; ++c) {
    start[c] = sum;
    sum += counts[c];
    end[c] = sum;
  }
  // The end of the data, smaller than all, places suffix n - 1 (L-type) first.
  std::copy(start, start + 256, ends);
  sa[ends[s[n - 1]]++] = n - 1;
  for (int32_t c = 0; c < 256; ++c) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    const rule r{true, true, c};
    // The L-type suffixes of the bucket, round by round; then its empty
    // slots and LMS suffixes, whose bytes before are all greater.
    for (int32_t from = start[c]; from < ends[c];) {
      const int32_t to = ends[c];
      if (!scan(s, sa, from, to, r, ends, crew, split_from, cancel)) return false;
      from = to;
    }
    if (!scan(s, sa, ends[c], end[c], r, ends, crew, split_from, cancel)) return false;
  }
  std::copy(end, end + 256, ends);
  for (int32_t c = 255; c >= 0; --c) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    // The S-type suffixes, from the end of the bucket, round by round; then
    // its L-type ones, which place only into buckets before it.
    for (int32_t to = end[c]; ends[c] < to;) {
      const int32_t from = ends[c];
      if (!scan(s, sa, from, to, rule{false, true, c}, ends, crew, split_from, cancel))
        return false;
      to = from;
    }
    if (!scan(s, sa, start[c], ends[c], rule{false, false, c}, ends, crew, split_from, cancel))
      return false;
  }
  return true;
}
