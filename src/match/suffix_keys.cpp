#include "match/suffix_keys.h"

#include <algorithm>

namespace {

uint32_t key_of(const suffix_table& t, uint32_t b0, uint32_t b1, uint32_t b2) {
  return (b0 << 16 | b1 << 8 | b2) >> (24 - t.key_bits);
}

}  // namespace

int32_t suffix_key_bits(int32_t count) {
  int32_t bits = 8;
  while (bits < 24 && (int64_t(1) << (bits + 4)) <= count) ++bits;
  return bits;
}

bool count_suffix_keys(suffix_table& t, const uint8_t* data, const std::atomic<bool>* cancel) {
  const size_t keys = suffix_key_entries(t.key_bits) - 1;
  int32_t* starts = t.key_start;
  std::fill(starts, starts + keys + 1, 0);
  const int32_t n = t.count;
  for (int32_t i = 0; i + 2 < n; ++i) {
    if ((i & 0xFFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
    ++starts[key_of(t, data[i], data[i + 1], data[i + 2]) + 1];
  }
  // A suffix of one or two bytes whose bytes fill the key sorts among the
  // others of its key; only a shorter one sorts before them.
  t.short_keys[0] = t.short_keys[1] = -1;
  if (n >= 2) {
    const uint32_t k = key_of(t, data[n - 2], data[n - 1], 0);
    if (t.key_bits <= 16)
      ++starts[k + 1];
    else
      t.short_keys[0] = int32_t(k);
  }
  if (n >= 1) {
    const uint32_t k = key_of(t, data[n - 1], 0, 0);
    if (t.key_bits <= 8)
      ++starts[k + 1];
    else
      t.short_keys[1] = int32_t(k);
  }
  for (size_t k = 0; k < keys; ++k) starts[k + 1] += starts[k];
  return true;
}

key_stretch stretch_of(const suffix_table& t, const uint8_t* pattern) {
  const int32_t key = int32_t(key_of(t, pattern[0], pattern[1], pattern[2]));
  // The short suffixes of a key no higher than the pattern's come before it.
  int32_t shift = 0;
  for (int32_t k : t.short_keys) shift += k >= 0 && k <= key;
  return {t.key_start[key] + shift, t.key_start[key + 1] + shift};
}

void prefetch_stretch(const suffix_table& t, const uint8_t* pattern) {
  __builtin_prefetch(t.key_start + key_of(t, pattern[0], pattern[1], pattern[2]));
}
