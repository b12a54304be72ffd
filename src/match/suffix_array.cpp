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
    // scans among the crew; `bkt` holds the counts of the byte values.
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
  std::memset(t.words, 0, words * sizeof(uint64_t));

  for (int32_t i = n - 2; i >= 0; --i)
    if (s[i] < s[i + 1] || (s[i] == s[i + 1] && t.s_type(i + 1))) t.set_s(i);

  // Sort the LMS substrings.
  bucket_bounds(s, n, k, bkt, true);
  std::fill(sa, sa + n, empty);
  for (int32_t i = 1; i < n; ++i)
    if (t.lms(i)) sa[--bkt[s[i]]] = i;
  if (!induce(s, sa, n, k, bkt, mem)) {
    release();
    return false;
  }

  int32_t n1 = 0;
  for (int32_t i = 0; i < n; ++i)
    if (t.lms(sa[i])) sa[n1++] = sa[i];

  // Name them: equal substrings share a name. LMS positions are at least
  // two apart, so pos / 2 gives each its own slot after the first n1.
  std::fill(sa + n1, sa + n, empty);
  int32_t names = 0, prev = -1;
  for (int32_t i = 0; i < n1; ++i) {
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
  for (int32_t i = 1, j = 0; i < n; ++i)
    if (t.lms(i)) s1[j++] = i;
  for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  std::fill(sa + n1, sa + n, empty);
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
