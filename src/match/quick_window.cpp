#include "match/quick_window.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// A literal run asks this many times before its window's filter is made:
// making it costs about as much as that many scans, so a run that ends sooner
// loses little, and a long one gains nearly all.
constexpr int32_t scans_before_filter = 4;
// How far one look ahead goes; the literal run ends where a start agrees, so
// only the end of the file wastes any of it.
constexpr int32_t look_ahead = 4096;
// 8192 bits for at most 256 starts: about one position in 32 that no start
// agrees with still passes, and its search scans the window.
constexpr int32_t hash_bits = 13;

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

uint32_t hash_of(uint64_t key) {
  return uint32_t((key * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
}

bool maybe_seen(const quick_window& w, uint64_t key) {
  const uint32_t h = hash_of(key);
  return w.seen[h >> 6] >> (h & 63) & 1;
}

}  // namespace

bool quick_window_ready(quick_window& w, const quick_window_of& of, int32_t count, int32_t width) {
  if (!(w.of == of) || w.count != count || w.width != width) {
    w.of = of;
    w.count = count;
    w.width = width;
    w.searches = 0;
    w.filtered = false;
    w.new_data = nullptr;
  }
  if (w.filtered) return true;
  if (++w.searches <= scans_before_filter) return false;
  std::memset(w.seen, 0, sizeof w.seen);
  const uint64_t mask = key_mask(width);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t h = hash_of(load_key(of.old + of.cursor + i) & mask);
    w.seen[h >> 6] |= uint64_t(1) << (h & 63);
  }
  w.filtered = true;
  return true;
}

void quick_window_none_to_end(quick_window& w, const quick_window_of& of, const uint8_t* new_data,
                              int32_t new_pos, int32_t new_size) {
  w.of = of;
  w.count = 0;
  w.width = 0;
  w.searches = 0;
  w.filtered = false;
  w.new_data = new_data;
  w.new_size = new_size;
  w.none_from = new_pos;
  w.none_to = new_size;
}

bool quick_window_none_agree(quick_window& w, const uint8_t* new_data, int32_t new_size,
                             int32_t new_pos) {
  const uint64_t mask = key_mask(w.width);
  const int64_t end = std::min<int64_t>(int64_t(new_size) - 7, int64_t(new_pos) + look_ahead);
  if (new_pos >= end)
    return !maybe_seen(w, load_short_key(new_data + new_pos, new_size - new_pos) & mask);
  int32_t q = new_pos;
  while (q < end && !maybe_seen(w, load_key(new_data + q) & mask)) ++q;
  w.new_data = new_data;
  w.new_size = new_size;
  w.none_from = new_pos;
  w.none_to = q;
  return q > new_pos;
}
