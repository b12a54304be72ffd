#include "match/suffix_array.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "base/huge_pages.h"
#include "match/byte_scan.h"
#include "match/shared_induction.h"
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
  // The LMS positions of word w, one bit each.
  uint64_t lms_word(int32_t w) const {
    const uint64_t before = w > 0 ? words[w - 1] >> 63 : 1;
    return words[w] & ~(words[w] << 1 | before);
  }
};

// The LMS positions before each word of the type bits, so that the rank of
// an LMS position among them is found at once.
struct lms_ranks {
  int32_t* before = nullptr;  // one per word
  int32_t rank(const type_bits& t, int32_t i) const {
    const uint64_t below = (uint64_t(1) << (i & 63)) - 1;
    return before[i >> 6] + std::popcount(t.lms_word(i >> 6) & below);
  }
};

// The working memory, handed out and taken back in the order of the levels.
struct pool {
  uint8_t* base;
  size_t size;
  size_t used = 0;
  const std::atomic<bool>* cancel;
  sort_crew* crew;     // for the steps of the large levels
  int32_t split_from;  // the least size of a large level
  int32_t chunk;       // of the shared scans
  void* scan_memory;   // theirs, or null: the scans are not shared
  void* take(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (size - used < bytes) return nullptr;
    void* p = base + used;
    used += bytes;
    return p;
  }
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// From `counts` of every value when given, else counted.
template <class C>
void bucket_bounds(const C* s, int32_t n, int32_t k, int32_t* bkt, bool ends,
                   const int32_t* counts = nullptr) {
  if (counts) {
    std::copy(counts, counts + k, bkt);
  } else {
    std::fill(bkt, bkt + k, 0);
    for (int32_t i = 0; i < n; ++i) ++bkt[s[i]];
  }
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
bool induce(const C* s, int32_t* sa, int32_t n, int32_t k, int32_t* bkt, const pool& mem,
            const int32_t* counts) {
  if (mem.scan_memory && n >= mem.split_from) {
    bucket_bounds(s, n, k, bkt, false, counts);
    sa[bkt[s[n - 1]]++] = n - 1;
    if (!shared_scan(s, sa, n, bkt, true, *mem.crew, mem.chunk, mem.scan_memory, mem.cancel))
      return false;
    bucket_bounds(s, n, k, bkt, true, counts);
    return shared_scan(s, sa, n, bkt, false, *mem.crew, mem.chunk, mem.scan_memory, mem.cancel);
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

// A level's steps shared by the crew: each is cut into parts, which the
// members take in turn, so that the sorting thread does every part that no
// helper comes for.
constexpr int max_parts = 256;
constexpr int32_t part_from = 4096;

template <class C>
struct level_shares {
  const C* s = nullptr;
  int32_t* sa = nullptr;
  int32_t n = 0, n1 = 0;
  type_bits* t = nullptr;
  lms_ranks ranks;
  uint64_t* differs = nullptr;  // one bit per sorted LMS substring
  // The byte level's counts of each value and of the LMS suffixes of each
  // bucket, by part, then where each part places its LMS suffixes.
  int32_t (*values)[256] = nullptr;
  int32_t (*lms_places)[256] = nullptr;
  int32_t empty_from = 0;
  // The byte level's sorted LMS suffixes sa[move_from, move_to) go to
  // i + shifts[their value].
  const int32_t* shifts = nullptr;
  int32_t move_from = 0, move_to = 0;
  int32_t* bucket_ends = nullptr;  // taken from by claim_lms
  int parts = 1;
  int step = 0;
  std::atomic<int> next{0};
  int32_t counts[max_parts] = {};

  enum {
    types,
    count_values,
    empty_all,
    place_lms,
    mark_differs,
    write_names,
    gather_lms,
    list_lms,
    map_lms,
    move_lms,
    claim_lms
  };

  static void run(void* context, int) {
    auto& j = *static_cast<level_shares*>(context);
    for (;;) {
      const int part = j.next.fetch_add(1, std::memory_order_relaxed);
      if (part >= j.parts) return;
      j.run_part(part);
    }
  }

  void run_part(int part) {
    int32_t lo, hi;
    switch (step) {
      case types:
        word_share(n, part, parts, lo, hi);
        classify(s, n, lo, hi, *t);
        break;
      case count_values: {
        word_share(n, part, parts, lo, hi);
        int32_t* v = values[part];
        int32_t* l = lms_places[part];
        std::fill(v, v + 256, 0);
        std::fill(l, l + 256, 0);
        for (int32_t i = lo; i < hi; ++i) ++v[int32_t(s[i])];
        for (int32_t w = lo / 64; w * 64 < hi; ++w)
          for (uint64_t bits = t->lms_word(w); bits; bits &= bits - 1)
            ++l[int32_t(s[w * 64 + std::countr_zero(bits)])];
        break;
      }
      case empty_all:
        // sa[empty_from, n)
        lo = empty_from + int32_t(int64_t(n - empty_from) * part / parts);
        hi = empty_from + int32_t(int64_t(n - empty_from) * (part + 1) / parts);
        fill_empty(sa + lo, hi - lo);
        break;
      case place_lms: {
        word_share(n, part, parts, lo, hi);
        int32_t* l = lms_places[part];
        for (int32_t w = lo / 64; w * 64 < hi; ++w)
          for (uint64_t bits = t->lms_word(w); bits; bits &= bits - 1) {
            const int32_t i = w * 64 + std::countr_zero(bits);
            sa[l[int32_t(s[i])]++] = i;
          }
        break;
      }
      case mark_differs: {
        // Equal substrings lie side by side, so each is compared with the
        // one before it.
        word_share(n1, part, parts, lo, hi);
        int32_t count = 0;
        if (lo < hi) std::memset(differs + lo / 64, 0, (size_t(hi - 1) / 64 - lo / 64 + 1) * 8);
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) {
            const int32_t later = sa[i + prefetch_ahead];
            __builtin_prefetch(s + later);
            __builtin_prefetch(t->words + (later >> 6));
          }
          if (i == 0 || lms_differ(s, n, *t, sa[i - 1], sa[i])) {
            differs[i >> 6] |= uint64_t(1) << (i & 63);
            ++count;
          }
        }
        counts[part] = count;
        break;
      }
      case write_names: {
        // Each name goes straight to the rank of its position among the
        // LMS positions, in the string of names at the end of the array.
        word_share(n1, part, parts, lo, hi);
        int32_t names = counts[part];
        int32_t* s1 = sa + n - n1;
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) {
            const int32_t later = sa[i + prefetch_ahead];
            __builtin_prefetch(t->words + (later >> 6));
            __builtin_prefetch(ranks.before + (later >> 6));
          }
          names += differs[i >> 6] >> (i & 63) & 1;
          s1[ranks.rank(*t, sa[i])] = names - 1;
        }
        break;
      }
      case list_lms: {
        // The LMS positions in order, where the string of names was.
        word_share(n, part, parts, lo, hi);
        int32_t* s1 = sa + n - n1;
        int32_t j = ranks.before[lo / 64];
        for (int32_t w = lo / 64; w * 64 < hi; ++w)
          for (uint64_t bits = t->lms_word(w); bits; bits &= bits - 1)
            s1[j++] = w * 64 + std::countr_zero(bits);
        break;
      }
      case gather_lms: {
        // Each part keeps its LMS suffixes at its own start; they are then
        // moved together in order.
        word_share(n, part, parts, lo, hi);
        int32_t k = lo;
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) __builtin_prefetch(t->words + (sa[i + prefetch_ahead] >> 6));
          if (t->lms(sa[i])) sa[k++] = sa[i];
        }
        counts[part] = k - lo;
        break;
      }
      case claim_lms: {
        word_share(n, part, parts, lo, hi);
        for (int32_t w = lo / 64; w * 64 < hi; ++w)
          for (uint64_t bits = t->lms_word(w); bits; bits &= bits - 1) {
            const int32_t i = w * 64 + std::countr_zero(bits);
            std::atomic_ref<int32_t> end(bucket_ends[int32_t(s[i])]);
            sa[end.fetch_sub(1, std::memory_order_relaxed) - 1] = i;
          }
        break;
      }
      case move_lms: {
        // Every source lies below move_to and every target above it, so the
        // parts do not meet; each then empties its own sources.
        const int64_t length = move_to - move_from;
        lo = move_from + int32_t(length * part / parts);
        hi = move_from + int32_t(length * (part + 1) / parts);
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) __builtin_prefetch(s + sa[i + prefetch_ahead]);
          const int32_t j = sa[i];
          sa[i + shifts[int32_t(s[j])]] = j;
        }
        fill_empty(sa + lo, hi - lo);
        break;
      }
      case map_lms: {
        // sa[i] = s1[sa[i]] for the sorted LMS suffixes.
        word_share(n1, part, parts, lo, hi);
        const int32_t* s1 = sa + n - n1;
        for (int32_t i = lo; i < hi; ++i) {
          if (i + prefetch_ahead < hi) __builtin_prefetch(s1 + sa[i + prefetch_ahead]);
          sa[i] = s1[sa[i]];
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
  level_shares<C> shares;
  shares.s = s;
  shares.sa = sa;
  shares.n = n;
  shares.t = &t;
  const int parts = std::clamp(n / part_from, 1, max_parts);
  auto share = [&](int step, int step_parts = 0) {
    shares.step = step;
    shares.parts = step_parts ? step_parts : parts;
    shares.next.store(0, std::memory_order_relaxed);
    share_crew(*mem.crew, level_shares<C>::run, &shares);
  };
  auto empty_from = [&](int32_t from) {
    if (!shared) {
      fill_empty(sa + from, n - from);
      return;
    }
    shares.empty_from = from;
    share(level_shares<C>::empty_all);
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
  if (shared) {
    shares.ranks.before = static_cast<int32_t*>(mem.take(words * sizeof(int32_t)));
    if (!shares.ranks.before) {
      release();
      return false;
    }
    int32_t before = 0;
    for (size_t w = 0; w < words; ++w) {
      shares.ranks.before[w] = before;
      before += std::popcount(t.lms_word(int32_t(w)));
    }
  }

  // Sort the LMS substrings. At the byte level the crew counts the values
  // and the LMS suffixes of each bucket by part, and each part places its
  // own; the order of the LMS suffixes in a bucket changes only the order
  // of equal LMS substrings, which get one name.
  int32_t value_counts[256], lms_counts[256];
  const int32_t* counts = nullptr;  // of every value, where known
  const int value_parts = std::min(parts, 64);
  if constexpr (std::is_same_v<C, uint8_t>) {
    if (shared) {
      shares.values =
          static_cast<int32_t(*)[256]>(mem.take(size_t(value_parts) * 2 * 256 * sizeof(int32_t)));
      shares.lms_places = shares.values ? shares.values + value_parts : nullptr;
    }
  }
  if (shares.values) {
    share(level_shares<C>::count_values, value_parts);
    int32_t end = 0;
    for (int32_t c = 0; c < 256; ++c) {
      int32_t lms = 0;
      value_counts[c] = 0;
      for (int p = 0; p < value_parts; ++p) {
        value_counts[c] += shares.values[p][c];
        lms += shares.lms_places[p][c];
      }
      end += value_counts[c];
      lms_counts[c] = lms;
      for (int p = 0, at = end - lms; p < value_parts; ++p) {
        const int32_t here = shares.lms_places[p][c];
        shares.lms_places[p][c] = at;
        at += here;
      }
    }
    counts = value_counts;
    empty_from(0);
    share(level_shares<C>::place_lms, value_parts);
  } else if (shared) {
    // Above the byte level the buckets are too many to count by part: the
    // parts take the places in a bucket in turns instead.
    bucket_bounds(s, n, k, bkt, true);
    empty_from(0);
    shares.bucket_ends = bkt;
    share(level_shares<C>::claim_lms);
  } else {
    bucket_bounds(s, n, k, bkt, true);
    fill_empty(sa, n);
    for (int32_t i = 1; i < n; ++i) {
      if (check_due(i) && mem.cancelled()) {
        release();
        return false;
      }
      if (t.lms(i)) sa[--bkt[s[i]]] = i;
    }
  }
  if (!induce(s, sa, n, k, bkt, mem, counts)) {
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

  // Name them: equal substrings share a name. The string of names, in the
  // order of the positions, goes to the end of the array: the crew writes
  // each name at its position's rank; alone, LMS positions being at least
  // two apart, pos / 2 gives each its own slot after the first n1, and the
  // slots are then moved together.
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
  } else {
    fill_empty(sa + n1, n - n1);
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
  if (!shared)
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
  if (shared) {
    share(level_shares<C>::list_lms);
    share(level_shares<C>::map_lms);
  } else {
    for (int32_t i = 1, j = 0; i < n; ++i)
      if (t.lms(i)) s1[j++] = i;
    for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  }
  if (mem.cancelled()) {
    release();
    return false;
  }
  empty_from(n1);
  bucket_bounds(s, n, k, bkt, true, counts);
  int32_t unplaced = n1;
  if (shared && counts) {
    // The sorted LMS suffixes come in the order of their values, so each
    // goes as far right as the suffixes of its value and below that are
    // not LMS: i + shifts[c]. Those whose place lies beyond the ones still
    // to move are moved by the crew, round by round, as long as the rounds
    // are large.
    int32_t shifts[256];
    for (int32_t c = 0, lms_below = 0; c < 256; ++c) {
      lms_below += lms_counts[c];
      shifts[c] = bkt[c] - lms_below;
    }
    shares.shifts = shifts;
    while (unplaced > 0) {
      auto target = [&](int32_t i) { return i + shifts[int32_t(s[sa[i]])]; };
      int32_t lo = 0, hi = unplaced;  // the first i whose target is at least `unplaced`
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (target(mid) >= unplaced) {
          hi = mid;
        } else {
          lo = mid;
          ++lo;
        }
      }
      // All in place already, or too few for the crew.
      if (lo == unplaced) unplaced = 0;
      if (unplaced - lo < mem.split_from) break;
      shares.move_from = lo;
      shares.move_to = unplaced;
      share(level_shares<C>::move_lms, std::clamp((unplaced - lo) / part_from, 1, max_parts));
      unplaced = lo;
    }
    for (int32_t i = unplaced - 1; i >= 0; --i) {
      const int32_t j = sa[i];
      sa[i] = empty;
      sa[i + shifts[int32_t(s[j])]] = j;
    }
    unplaced = 0;
  }
  for (int32_t i = unplaced - 1; i >= 0; --i) {
    int32_t j = sa[i];
    sa[i] = empty;
    sa[--bkt[s[j]]] = j;
  }
  const bool sorted = induce(s, sa, n, k, bkt, mem, counts);
  release();
  return sorted;
}

}  // namespace

size_t suffix_workspace_size(int32_t size) {
  // One bit per byte at each level, each level at most half the one before,
  // and the buckets of the levels whose spare part of the array is too
  // short: at most one per name, and the names of a level are at most half
  // its size; and what the crew reads ahead of the scans of the large
  // levels. Usually the spare part serves, and pages that the sorting never
  // touches cost no memory.
  const size_t n = size_t(size);
  return 2 * (n / 64 + 64) * sizeof(uint64_t) + (n + 64 * 64) * sizeof(int32_t) +
         shared_scan_memory(suffix_sort_options{}.chunk);
}

bool build_suffix_array(const uint8_t* data, int32_t size, int32_t* sa, void* workspace,
                        size_t workspace_size, const std::atomic<bool>* cancel,
                        const suffix_sort_options& options) {
  advise_huge_pages(sa, size_t(size) * sizeof(int32_t));
  advise_huge_pages(workspace, workspace_size);
  sort_crew crew;
  const bool shared = options.threads > 1 && size >= options.crew_from;
  if (shared) start_crew(crew, options.threads);
  pool mem{static_cast<uint8_t*>(workspace),
           workspace_size,
           0,
           cancel,
           shared ? &crew : nullptr,
           options.split_from,
           options.chunk,
           nullptr};
  if (shared && crew.size > 1) mem.scan_memory = mem.take(shared_scan_memory(options.chunk));
  int32_t bkt[256];
  const bool sorted = sais(data, sa, size, 256, bkt, 256, mem);
  if (shared) end_crew(crew);
  return sorted;
}

namespace {

// The entries [from, to) of the common lengths; false when cancelled.
bool fill_common_part(const uint8_t* data, int32_t end, const int32_t* sa, int32_t from, int32_t to,
                      uint8_t* common, int32_t cap, const std::atomic<bool>* cancel) {
  // The suffixes are random reads of the file: ask for them some entries
  // ahead, since the comparisons do not depend on each other.
  constexpr int32_t ahead = 16;
  if (from == 0 && to > 0) common[0] = 0;
  for (int32_t i = std::max(from, 1); i < to; ++i) {
    if (i + ahead < to) __builtin_prefetch(data + sa[i + ahead]);
    if ((i & 0xFFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
    const int32_t a = sa[i - 1], b = sa[i];
    const int32_t limit = std::min({cap, end - a, end - b});
    common[i] = uint8_t(common_length(data + a, data + b, limit));
  }
  return true;
}

// Arrays shorter than this are filled by one thread in a few milliseconds.
constexpr int32_t common_crew_from = 1 << 21;
constexpr int32_t common_part = 1 << 16;

struct common_shares {
  const uint8_t* data;
  int32_t end;
  const int32_t* sa;
  int32_t count;
  uint8_t* common;
  int32_t cap;
  const std::atomic<bool>* cancel;
  std::atomic<int32_t> next{0};
  std::atomic<bool> cancelled{false};

  static void run(void* context, int) {
    auto& j = *static_cast<common_shares*>(context);
    for (;;) {
      const int64_t from = int64_t(j.next.fetch_add(1, std::memory_order_relaxed)) * common_part;
      if (from >= j.count) return;
      const int32_t to = int32_t(std::min<int64_t>(from + common_part, j.count));
      if (!fill_common_part(j.data, j.end, j.sa, int32_t(from), to, j.common, j.cap, j.cancel)) {
        j.cancelled.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }
};

}  // namespace

bool fill_common_lengths(const uint8_t* data, int32_t end, const int32_t* sa, int32_t count,
                         uint8_t* common, int32_t cap, const std::atomic<bool>* cancel,
                         int threads) {
  if (threads <= 1 || count < common_crew_from)
    return fill_common_part(data, end, sa, 0, count, common, cap, cancel);
  common_shares shares{data, end, sa, count, common, cap, cancel};
  sort_crew crew;
  start_crew(crew, threads);
  share_crew(crew, common_shares::run, &shares);
  end_crew(crew);
  return !shares.cancelled.load(std::memory_order_relaxed) &&
         !(cancel && cancel->load(std::memory_order_relaxed));
}
