#include "match/quick_window.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint8_t none = 0xFF;
// A literal run asks this many times before its window is chained: chaining
// costs about as much as that many scans, so a run that ends sooner loses
// little, and a long one gains nearly all.
constexpr int32_t scans_before_chaining = 16;
// How far one look ahead goes; the literal run ends where a start agrees, so
// only the end of the file wastes any of it.
constexpr int32_t look_ahead = 4096;
constexpr int32_t bucket_shift = 64 - 10;  // 1024 buckets

uint64_t key_mask(int32_t width) {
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
  for (int32_t i = readable - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint32_t bucket_of(uint64_t key) {
  return uint32_t((key * 0x9E3779B97F4A7C15ull) >> bucket_shift);
}

bool agrees_somewhere(const quick_window& w, uint64_t key, uint64_t mask) {
  const uint8_t* window = w.old + w.cursor;
  for (uint8_t i = w.head[bucket_of(key)]; i != none; i = w.next[i])
    if ((load_key(window + i) & mask) == key) return true;
  return false;
}

}  // namespace

bool quick_window_ready(quick_window& w, const uint8_t* old, int32_t cursor, int32_t count,
                        int32_t width) {
  if (w.old != old || w.cursor != cursor || w.count != count || w.width != width) {
    w.old = old;
    w.cursor = cursor;
    w.count = count;
    w.width = width;
    w.searches = 0;
    w.chained = false;
    w.new_data = nullptr;
  }
  if (w.chained) return true;
  if (++w.searches <= scans_before_chaining) return false;
  std::memset(w.head, none, sizeof w.head);
  const uint64_t mask = key_mask(width);
  // From the top down, so that every bucket lists its starts in ascending order.
  for (int32_t i = count - 1; i >= 0; --i) {
    const uint32_t b = bucket_of(load_key(old + cursor + i) & mask);
    w.next[i] = w.head[b];
    w.head[b] = uint8_t(i);
  }
  w.chained = true;
  return true;
}

bool quick_window_none_agree(quick_window& w, const uint8_t* new_data, int32_t new_size,
                             int32_t new_pos) {
  if (w.new_data == new_data && new_pos >= w.none_from && new_pos < w.none_to) return true;
  const int64_t end = std::min<int64_t>(int64_t(new_size) - 7, int64_t(new_pos) + look_ahead);
  const uint64_t mask = key_mask(w.width);
  int32_t q = new_pos;
  if (q >= end) {
    const uint64_t key = load_short_key(new_data + q, new_size - q) & mask;
    return !agrees_somewhere(w, key, mask);
  }
  while (q < end && !agrees_somewhere(w, load_key(new_data + q) & mask, mask)) ++q;
  w.new_data = new_data;
  w.none_from = new_pos;
  w.none_to = q;
  return q > new_pos;
}

window_bits quick_window_starts(const quick_window& w, const uint8_t* want, int32_t readable) {
  window_bits bits;
  const uint64_t mask = key_mask(w.width);
  const uint64_t key = load_short_key(want, readable) & mask;
  const uint8_t* window = w.old + w.cursor;
  for (uint8_t i = w.head[bucket_of(key)]; i != none; i = w.next[i])
    if ((load_key(window + i) & mask) == key) bits.word[i >> 6] |= uint64_t(1) << (i & 63);
  return bits;
}
