#include "match/window_keys.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "run_state/seams.h"

namespace {

// Two counting tables of 2^17 16-bit counters, one hash each: a window holds
// at most 0xFFFF positions, so no counter overflows.
constexpr int hash_bits = 17;
constexpr uint32_t table_size = uint32_t(1) << hash_bits;
// Clearing the tables beats removing this many positions one by one.
constexpr int64_t clear_above = 16384;

struct window_table {
  uint16_t* counts = nullptr;  // 2 * table_size, or null
  bool failed = false;         // the allocation failed for `ticket`
  uint32_t ticket = 0;         // the pass the content belongs to
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t width = 0;
  int32_t lo = 0, hi = 0;  // positions counted
  // The window asked last and how often in a row.
  int32_t asked_lo = -1, asked_hi = -1;
  int32_t asked = 0;

  ~window_table() { std::free(counts); }
};

thread_local window_table table;
std::atomic<uint32_t> next_ticket{0};

// The first `width` bytes at p as one word: a masked word for 7, two
// overlapping words from 8 on, so that no byte past p + width is read
// except the one after a 7-byte key.
uint64_t key_of(const uint8_t* p, int32_t width, uint64_t mask) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if (width < 8) return v & mask;
  uint64_t w;
  std::memcpy(&w, p + width - 8, 8);
  return v ^ (w * 0xFF51AFD7ED558CCDull);
}

uint32_t hash_a(uint64_t v) { return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits)); }
uint32_t hash_b(uint64_t v) {
  return table_size + uint32_t((v * 0xC2B2AE3D27D4EB4Full) >> (64 - hash_bits));
}

void add(window_table& t, int32_t a, int32_t b, uint64_t mask, int delta) {
  for (int32_t p = a; p < b; ++p) {
    uint64_t v = key_of(t.data + p, t.width, mask);
    t.counts[hash_a(v)] = uint16_t(t.counts[hash_a(v)] + delta);
    t.counts[hash_b(v)] = uint16_t(t.counts[hash_b(v)] + delta);
  }
}

uint64_t mask_of(int32_t width) {
  if (width >= 8) return ~uint64_t(0);
  uint64_t m = (uint64_t(1) << (8 * width)) - 1;
  // The first `width` bytes in memory order.
  if constexpr (std::endian::native == std::endian::big) m <<= 8 * (8 - width);
  return m;
}

// Makes the tables count exactly the positions [lo, hi).
void move_to(window_table& t, int32_t lo, int32_t hi, uint64_t mask) {
  const int64_t overlap_lo = lo > t.lo ? lo : t.lo;
  const int64_t overlap_hi = hi < t.hi ? hi : t.hi;
  if (overlap_lo >= overlap_hi) {
    if (int64_t(t.hi) - t.lo > clear_above)
      std::memset(t.counts, 0, 2 * table_size * sizeof(uint16_t));
    else
      add(t, t.lo, t.hi, mask, -1);
    add(t, lo, hi, mask, 1);
  } else {
    if (t.lo < lo) add(t, t.lo, lo, mask, -1);
    if (lo < t.lo) add(t, lo, t.lo, mask, 1);
    if (hi < t.hi) add(t, hi, t.hi, mask, -1);
    if (t.hi < hi) add(t, t.hi, hi, mask, 1);
  }
  t.lo = lo;
  t.hi = hi;
}

}  // namespace

bool window_may_hold(const uint8_t* old, int32_t old_size, int32_t lo, int32_t hi, int32_t width,
                     const uint8_t* key, int64_t search_cost, finder_memo& memo) {
  if (width < 7 || width > 16 || hi <= lo) return true;
  window_table& t = table;
  if (memo.window_ticket == 0) {
    do memo.window_ticket = ++next_ticket;
    while (memo.window_ticket == 0);
  }
  if (t.ticket != memo.window_ticket || t.data != old || t.size != old_size || t.width != width) {
    if (t.failed && t.ticket == memo.window_ticket) return true;
    t.ticket = memo.window_ticket;
    t.failed = false;
    if (!t.counts) {
      t.counts = static_cast<uint16_t*>(seam_malloc(2 * table_size * sizeof(uint16_t)));
      if (!t.counts) {
        t.failed = true;
        t.data = nullptr;
        return true;
      }
    }
    std::memset(t.counts, 0, 2 * table_size * sizeof(uint16_t));
    t.data = old;
    t.size = old_size;
    t.width = width;
    t.lo = t.hi = 0;
    t.asked_lo = t.asked_hi = -1;
    t.asked = 0;
  }
  const uint64_t mask = mask_of(width);
  if (lo != t.lo || hi != t.hi) {
    if (lo == t.asked_lo && hi == t.asked_hi) {
      ++t.asked;
    } else {
      t.asked_lo = lo;
      t.asked_hi = hi;
      t.asked = 1;
    }
    const int64_t moved = (lo > t.lo ? int64_t(lo) - t.lo : int64_t(t.lo) - lo) +
                          (hi > t.hi ? int64_t(hi) - t.hi : int64_t(t.hi) - hi);
    // Moving costs a look at every position that enters or leaves; the
    // tables follow a window once the searches in it have paid for that.
    if (moved > t.asked * search_cost) return true;
    move_to(t, lo, hi, mask);
  }
  const uint64_t v = key_of(key, width, mask);
  return t.counts[hash_a(v)] != 0 && t.counts[hash_b(v)] != 0;
}
