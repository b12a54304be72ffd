#include "match/suffix_array.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "match/byte_induction.h"
#include "match/byte_scan.h"
#include "match/sort_crew.h"

namespace {

constexpr int32_t empty = -1;
// Reads at sorted positions are random: they are asked for this many
// entries early.
constexpr int32_t prefetch_ahead = 24;

// One bit per position: set for S-type (the suffix is smaller than the next
// one), clear for L-type.
struct type_bits {
  uint64_t* words = nullptr;
  bool s_type(int32_t i) const { return words[i >> 6] >> (i & 63) & 1; }
  void set_s(int32_t i) { words[i >> 6] |= uint64_t(1) << (i & 63); }
  // Leftmost S: an S-type position after an L-type one.
  bool lms(int32_t i) const { return i > 0 && s_type(i) && !s_type(i - 1); }
};

// The working memory, handed out and taken back in the order of the levels.
struct pool {
  uint8_t* base;
  size_t size;
  size_t used = 0;
  const std::atomic<bool>* cancel;
  sort_crew* crew;  // for the scans of the byte level
  int32_t split_from;
  const int32_t* byte_counts;  // of the byte level's values
  void* take(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (size - used < bytes) return nullptr;
    void* p = base + used;
    used += bytes;
    return p;
  }
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

template <class C>
void bucket_bounds(const C* s, int32_t n, int32_t k, int32_t* bkt, bool ends) {
  std::fill(bkt, bkt + k, 0);
  for (int32_t i = 0; i < n; ++i) ++bkt[s[i]];
  int32_t sum = 0;
  for (int32_t c = 0; c < k; ++c) {
    sum += bkt[c];
    bkt[c] = ends ? sum : sum - bkt[c];
  }
}

// From LMS suffixes at the ends of their buckets, the L-type suffixes are
// placed left to right and then the S-type ones right to left. The end of
// the data, smaller than all, comes first and places suffix n - 1 (L-type).
// Types follow from the bytes: while L-types are placed the only S-types in
// the array are LMS, whose predecessor is greater; while S-types are placed,
// an entry is S-type exactly when it lies in the part of its bucket that
// this scan has filled from the end.
// Returns false when the sorting was cancelled meanwhile.
template <class C>
bool induce(const C* s, int32_t* sa, int32_t n, int32_t k, int32_t* bkt, const pool& mem) {
  if constexpr (std::is_same_v<C, uint8_t>) {
    // The byte level, where the buckets are few and large, shares its
    // scans among the crew.
    if (mem.crew)
      return induce_bytes(s, sa, n, mem.byte_counts, *mem.crew, mem.split_from, mem.cancel);
  }
  constexpr int32_t ahead = prefetch_ahead;
  constexpr int32_t check_every = 1 << 20;
  bucket_bounds(s, n, k, bkt, false);
  sa[bkt[s[n - 1]]++] = n - 1;
  for (int32_t i = 0; i < n; ++i) {
    if (i % check_every == 0 && mem.cancelled()) return false;
    if (i + ahead < n && sa[i + ahead] > 0) __builtin_prefetch(s + sa[i + ahead] - 1);
    const int32_t j = sa[i] - 1;
    if (j >= 0 && s[j] >= s[j + 1]) sa[bkt[s[j]]++] = j;
  }
  bucket_bounds(s, n, k, bkt, true);
  for (int32_t i = n - 1; i >= 0; --i) {
    if (i % check_every == 0 && mem.cancelled()) return false;
    if (i >= ahead && sa[i - ahead] > 0) __builtin_prefetch(s + sa[i - ahead] - 1);
    const int32_t j = sa[i] - 1;
    if (j < 0) continue;
    const C c0 = s[j], c1 = s[j + 1];
    if (c0 < c1 || (c0 == c1 && i >= bkt[c1])) sa[--bkt[c0]] = j;
  }
  return true;
}

constexpr int32_t check_every = 1 << 20;

// Empties `count` entries (every byte of empty is 0xFF).
inline void fill_empty(int32_t* p, int32_t count) {
  std::memset(p, 0xFF, size_t(uint32_t(count)) * sizeof(int32_t));
}

// Whether the loop at i should look for a cancel: once every check_every.
inline bool check_due(int32_t i) { return (i & (check_every - 1)) == 0; }

// The members' shares of [0, n): whole words of type bits each, the last
// to n.
inline void word_share(int32_t n, int member, int parts, int32_t& lo, int32_t& hi) {
  lo = int32_t(int64_t(n) * member / parts) & ~63;
  hi = member + 1 == parts ? n : int32_t(int64_t(n) * (member + 1) / parts) & ~63;
}

// Classifies s[lo, hi): a share begins at the end of a run of equal values,
// whose type the first different value after it tells.
template <class C>
void classify(const C* s, int32_t n, int32_t lo, int32_t hi, type_bits& t) {
  if (lo >= hi) return;
  std::memset(t.words + lo / 64, 0, (size_t(hi - 1) / 64 - size_t(lo) / 64 + 1) * 8);
  bool next_s = false;  // the type of hi
  if (hi < n) {
    int32_t j = hi;
    while (j < n - 1 && s[j] == s[j + 1]) ++j;
    next_s = j < n - 1 && s[j] < s[j + 1];
  }
  for (int32_t i = hi - 1; i >= lo; --i) {
    const bool is_s = i < n - 1 && (s[i] < s[i + 1] || (s[i] == s[i + 1] && next_s));
    if (is_s) t.set_s(i);
    next_s = is_s;
  }
}

// Whether the LMS substrings at a and b differ (in values or types).
template <class C>
bool lms_differ(const C* s, int32_t n, const type_bits& t, int32_t a, int32_t b) {
  for (int32_t d = 0;; ++d) {
    if (a + d == n || b + d == n || s[a + d] != s[b + d] || t.s_type(a + d) != t.s_type(b + d))
      return true;
    if (d > 0 && (t.lms(a + d) || t.lms(b + d))) return false;
  }
}

// A level's steps shared by the crew, each member taking one share.
template <class C>
struct level_shares {
  const C* s;
  int32_t* sa;
  int32_t n, n1;
  type_bits* t;
  uint64_t* differs;  // one bit per sorted LMS substring
  int parts;
  int step;
  int32_t counts[sort_crew::max_size];

  enum { types, mark_differs, write_names, gather_lms, map_lms };

  static void run(void* context, int member) {
    auto& j = *static_cast<level_shares*>(context);
    int32_t lo, hi;
    switch (j.step) {
      case types:
        word_share(j.n, member, j.parts, lo, hi);
        classify(j.s, j.n, lo, hi, *j.t);
        break;
      case mark_differs: {
        // Equal substrings lie side by side, so each is compared with the
        // one before it.
        word_share(j.n1, member, j.parts, lo, hi);
        int32_t count = 0;
        if (lo < hi) std::memset(j.differs + lo / 64, 0, (size_t(hi - 1) / 64 - lo / 64 + 1) * 8);
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) {
            const int32_t later = j.sa[i + prefetch_ahead];
            __builtin_prefetch(j.s + later);
            __builtin_prefetch(j.t->words + (later >> 6));
          }
          if (i == 0 || lms_differ(j.s, j.n, *j.t, j.sa[i - 1], j.sa[i])) {
            j.differs[i >> 6] |= uint64_t(1) << (i & 63);
            ++count;
          }
        }
        j.counts[member] = count;
        break;
      }
      case write_names: {
        word_share(j.n1, member, j.parts, lo, hi);
        int32_t names = j.counts[member];
        for (int32_t i = lo; i < hi; ++i) {
          names += j.differs[i >> 6] >> (i & 63) & 1;
          j.sa[j.n1 + j.sa[i] / 2] = names - 1;
        }
        break;
      }
      case gather_lms: {
        // Each share keeps its LMS suffixes at its own start; they are then
        // moved together in order.
        word_share(j.n, member, j.parts, lo, hi);
        int32_t k = lo;
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi)
            __builtin_prefetch(j.t->words + (j.sa[i + prefetch_ahead] >> 6));
          if (j.t->lms(j.sa[i])) j.sa[k++] = j.sa[i];
        }
        j.counts[member] = k - lo;
        break;
      }
      case map_lms: {
        // sa[i] = s1[sa[i]] for the sorted LMS suffixes.
        word_share(j.n1, member, j.parts, lo, hi);
        const int32_t* s1 = j.sa + j.n - j.n1;
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) __builtin_prefetch(s1 + j.sa[i + prefetch_ahead]);
          j.sa[i] = s1[j.sa[i]];
        }
        break;
      }
    }
  }
};

// `spare` / `spare_size`: part of the caller's array that this level may use
// for its buckets; otherwise they come from the pool.
template <class C>
bool sais(const C* s, int32_t* sa, int32_t n, int32_t k, int32_t* spare, int64_t spare_size,
          pool& mem) {
  if (n == 0) return true;
  if (n == 1) {
    sa[0] = 0;
    return true;
  }
  const size_t mark = mem.used;
  auto release = [&] { mem.used = mark; };
  type_bits t;
  const size_t words = size_t(n + 63) / 64;
  t.words = static_cast<uint64_t*>(mem.take(words * sizeof(uint64_t)));
  int32_t* bkt =
      spare_size >= k ? spare : static_cast<int32_t*>(mem.take(size_t(k) * sizeof(int32_t)));
  if (!t.words || !bkt || mem.cancelled()) {
    release();
    return false;
  }
  // Large levels share the linear steps among the crew; the results are
  // those of the plain loops, which smaller levels run.
  const bool shared = mem.crew && mem.crew->size > 1 && n >= mem.split_from;
  level_shares<C> shares{s, sa, n, 0, &t, nullptr, shared ? mem.crew->size : 1, 0, {}};
  auto share = [&](int step) {
    shares.step = step;
    run_crew(*mem.crew, level_shares<C>::run, &shares);
  };
  if (shared) {
    share(level_shares<C>::types);
  } else {
    classify(s, n, 0, n, t);
  }
  if (mem.cancelled()) {
    release();
    return false;
  }

  // Sort the LMS substrings.
  bucket_bounds(s, n, k, bkt, true);
  fill_empty(sa, n);
  for (int32_t i = 1; i < n; ++i) {
    if (check_due(i) && mem.cancelled()) {
      release();
      return false;
    }
    if (t.lms(i)) sa[--bkt[s[i]]] = i;
  }
  if (!induce(s, sa, n, k, bkt, mem)) {
    release();
    return false;
  }

  int32_t n1 = 0;
  if (shared) {
    share(level_shares<C>::gather_lms);
    for (int m = 0; m < shares.parts; ++m) {
      int32_t lo, hi;
      word_share(n, m, shares.parts, lo, hi);
      std::memmove(sa + n1, sa + lo, size_t(shares.counts[m]) * sizeof(int32_t));
      n1 += shares.counts[m];
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      if (check_due(i) && mem.cancelled()) {
        release();
        return false;
      }
      if (t.lms(sa[i])) sa[n1++] = sa[i];
    }
  }
  if (mem.cancelled()) {
    release();
    return false;
  }

  // Name them: equal substrings share a name. LMS positions are at least
  // two apart, so pos / 2 gives each its own slot after the first n1.
  fill_empty(sa + n1, n - n1);
  int32_t names = 0, prev = -1;
  shares.n1 = n1;
  if (shared) {
    shares.differs = static_cast<uint64_t*>(mem.take((size_t(n1) + 63) / 64 * 8));
    if (!shares.differs) {
      release();
      return false;
    }
    share(level_shares<C>::mark_differs);
    for (int m = 0; m < shares.parts; ++m) {
      const int32_t count = shares.counts[m];
      shares.counts[m] = names;
      names += count;
    }
    share(level_shares<C>::write_names);
  }
  for (int32_t i = 0; i < n1 && !shared; ++i) {
    if (check_due(i) && mem.cancelled()) {
      release();
      return false;
    }
    const int32_t pos = sa[i];
    if (i + prefetch_ahead < n1) {
      const int32_t later = sa[i + prefetch_ahead];
      __builtin_prefetch(s + later);
      __builtin_prefetch(t.words + (later >> 6));
    }
    bool differs = false;
    for (int32_t d = 0;; ++d) {
      if (prev < 0 || pos + d == n || prev + d == n || s[pos + d] != s[prev + d] ||
          t.s_type(pos + d) != t.s_type(prev + d)) {
        differs = true;
        break;
      }
      if (d > 0 && (t.lms(pos + d) || t.lms(prev + d))) break;
    }
    if (differs) {
      ++names;
      prev = pos;
    }
    sa[n1 + pos / 2] = names - 1;
  }
  if (mem.cancelled()) {
    release();
    return false;
  }
  for (int32_t i = n - 1, j = n - 1; i >= n1; --i)
    if (sa[i] >= 0) sa[j--] = sa[i];

  // Order of the LMS suffixes: from the names when they are all different,
  // otherwise by sorting the string of names.
  int32_t* s1 = sa + n - n1;
  if (names < n1) {
    if (!sais(s1, sa, n1, names, sa + n1, int64_t(n) - 2 * int64_t(n1), mem)) {
      release();
      return false;
    }
  } else {
    for (int32_t i = 0; i < n1; ++i) sa[s1[i]] = i;
  }

  // Induce the whole order from the sorted LMS suffixes.
  if (mem.cancelled()) {
    release();
    return false;
  }
  for (int32_t i = 1, j = 0; i < n; ++i)
    if (t.lms(i)) s1[j++] = i;
  if (shared) {
    share(level_shares<C>::map_lms);
  } else {
    for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  }
  if (mem.cancelled()) {
    release();
    return false;
  }
  fill_empty(sa + n1, n - n1);
  bucket_bounds(s, n, k, bkt, true);
  for (int32_t i = n1 - 1; i >= 0; --i) {
    int32_t j = sa[i];
    sa[i] = empty;
    sa[--bkt[s[j]]] = j;
  }
  const bool sorted = induce(s, sa, n, k, bkt, mem);
  release();
  return sorted;
}

}  // namespace

size_t suffix_workspace_size(int32_t size) {
  // One bit per byte at each level, each level at most half the one before,
  // and the buckets of the levels whose spare part of the array is too
  // short: at most one per name, and the names of a level are at most half
  // its size. Usually the spare part serves, and pages that the sorting
  // never touches cost no memory.
  const size_t n = size_t(size);
  return 2 * (n / 64 + 64) * sizeof(uint64_t) + (n + 64 * 64) * sizeof(int32_t);
}

bool build_suffix_array(const uint8_t* data, int32_t size, int32_t* sa, void* workspace,
                        size_t workspace_size, const std::atomic<bool>* cancel,
                        const suffix_sort_options& options) {
  int32_t counts[256] = {};
  sort_crew crew;
  const bool shared = options.threads > 1 && size >= options.crew_from;
  if (shared) {
    start_crew(crew, options.threads);
    for (int32_t i = 0; i < size; ++i) ++counts[data[i]];
  }
  pool mem{static_cast<uint8_t*>(workspace), workspace_size,     0,     cancel,
           shared ? &crew : nullptr,         options.split_from, counts};
  int32_t bkt[256];
  const bool sorted = sais(data, sa, size, 256, bkt, 256, mem);
  if (shared) end_crew(crew);
  return sorted;
}

bool fill_common_lengths(const uint8_t* data, int32_t end, const int32_t* sa, int32_t count,
                         uint8_t* common, int32_t cap, const std::atomic<bool>* cancel) {
  // The suffixes are random reads of the file: ask for them some entries
  // ahead, since the comparisons do not depend on each other.
  constexpr int32_t ahead = 16;
  if (count > 0) common[0] = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (i + ahead < count) __builtin_prefetch(data + sa[i + ahead]);
    if ((i & 0xFFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
    const int32_t a = sa[i - 1], b = sa[i];
    const int32_t limit = std::min({cap, end - a, end - b});
    common[i] = uint8_t(common_length(data + a, data + b, limit));
  }
  return true;
}
