/*
 * Maintains a hash table over a moving window of old-file starts and scans new-file positions
 * against it. Covering must come first, since the scan takes its key width, hash size and lower
 * bound from the state left there. Both sides mask and hash keys alike, so equal bytes share a
 * slot.
 */
#include "match/quick_window.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

uint64_t key_mask(int32_t width) {
  // Width 8 is apart because shifting a 64-bit value by 64 is undefined; width 3 gives 0xFFFFFF.
  return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}

// The first bytes in memory order as the low bits, on either byte order.
uint64_t load_key(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

uint64_t load_short_key(const uint8_t* p, int32_t readable) {
  if (readable >= 8) return load_key(p);
  uint64_t v = 0;
  // Going backwards leaves p[0] in the low byte, as load_key does.
  for (int32_t i = readable - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint32_t hash_of(uint64_t key, int32_t bits) {
  return uint32_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

void quick_window_cover(quick_window& w, const uint8_t* old, int32_t old_size, int32_t width,
                        int32_t from, int32_t to) {
  int32_t add_from = std::max(from, w.to);
  // The highest entry written is 1 + (to - 1) - base = to - base, which must fit 16 bits.
  const int64_t reach = int64_t(std::max(to, w.to)) - w.base;
  if (w.old != old || w.old_size != old_size || w.width != width || from < w.from ||
      reach >= 0xFFFF) {
    w.bits = old_size < quick_window_small_from ? quick_window_small_bits : quick_window_hash_bits;
    std::memset(w.last, 0, sizeof(uint16_t) << w.bits);
    w.old = old;
    w.old_size = old_size;
    w.width = width;
    w.base = from;
    w.to = from;
    add_from = from;
  }
  const uint64_t mask = key_mask(width);
  // Ascending order leaves the greatest start in each slot, so a slot below the window's first
  // entry rules out all its starts.
  for (int32_t p = add_from; p < to; ++p)
    w.last[hash_of(load_key(old + p) & mask, w.bits)] = uint16_t(1 + p - w.base);
  w.from = from;
  w.to = std::max(w.to, to);
}

int32_t quick_window_first_maybe(const quick_window& w, const uint8_t* new_data, int32_t new_size,
                                 int32_t from, int32_t end) {
  const uint64_t mask = key_mask(w.width);
  // With base 100 and from 130 this is 31: start 129, entered as 30, and empty slots fall below
  // it.
  const uint32_t lowest = uint32_t(1 + w.from - w.base);
  int32_t q = from;
  const int32_t whole_keys_end = std::min(end, new_size - 7);
  while (q < whole_keys_end && w.last[hash_of(load_key(new_data + q) & mask, w.bits)] < lowest) ++q;
  if (q < whole_keys_end) return q;
  while (q < end &&
         w.last[hash_of(load_short_key(new_data + q, new_size - q) & mask, w.bits)] < lowest)
    ++q;
  return q;
}
