#include "match/window_chain.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/seams.h"
#include "match/byte_scan.h"

// Positions are chained in ascending order into a ring of links, so a chain
// runs from the newest position down; a link below the low end of a window
// ends the walk before its slot, which a later position may have reused, is
// read. Chains reach back at least 0x10000 positions when the old file is
// longer than the ring, and over the whole file otherwise.
struct window_chain {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t width = 0;
  uint32_t ring_mask = 0;
  int32_t head_shift = 0;
  // Per position slot: 1 + the previous position of its chain, 0 for none.
  // The slot after a run's chained position holds the end of the run.
  uint32_t* ring = nullptr;
  uint32_t* heads = nullptr;  // per hash: 1 + the newest position, 0 for none
  size_t head_count = 0;
  chain_hit* hits = nullptr;  // room for one window
  int32_t from = 0, to = 0;   // positions chained since the last start
  int32_t run_stop = 0;       // positions below it lie in the last run chained
  // A run measured at the low end of some window: data[run_from, run_end).
  int32_t run_from = -1, run_end = -1;
};

namespace {

constexpr int32_t max_ring_bits = 20;
constexpr int32_t max_head_bits = 17;
// Below this old-file size a pass takes milliseconds however long the
// chains are, and a head for every 32 ring slots keeps the heads, cleared
// at every start, to a quarter.
constexpr int32_t small_file = 1 << 20;
constexpr int32_t window_room = 0x10000;
// A fresh start also chains this far behind the window, for the cursor's
// small steps back.
constexpr int32_t start_margin = 0x4000;
// Chaining over a forward jump longer than this costs more than a start.
constexpr int32_t jump_limit = 0x10000;

struct words {
  uint64_t a = 0, b = 0;
};

// The first `width` bytes at p: a masked word for 7, two overlapping words
// from 8 on, so that no byte past p + width is read except the one after a
// 7-byte key.
words words_at(const uint8_t* p, int32_t width) {
  if (width < 8) {
    uint64_t mask = (uint64_t(1) << 56) - 1;
    if constexpr (std::endian::native == std::endian::big) mask <<= 8;
    return {load64(p) & mask, 0};
  }
  return {load64(p), load64(p + width - 8)};
}

bool same(const words& x, const words& y) { return x.a == y.a && x.b == y.b; }

words repeated(uint8_t v, int32_t width) {
  uint8_t bytes[16];
  std::memset(bytes, v, sizeof bytes);
  return words_at(bytes, width);
}

uint32_t hash_of(const window_chain& c, const words& w) {
  return uint32_t(((w.a ^ (w.b * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull) >> c.head_shift);
}

void release(window_chain* c) {
  if (!c) return;
  std::free(c->ring);
  std::free(c->heads);
  std::free(c->hits);
  std::free(c);
}

window_chain* make_chain(const uint8_t* old, int32_t old_size, int32_t width) {
  int32_t ring_bits = 6;
  while (ring_bits < max_ring_bits && (int64_t(1) << ring_bits) < old_size) ++ring_bits;
  // About eight ring slots a head, as for the largest ring: the heads are
  // cleared at every start, and the chains are told apart by their bytes.
  const int32_t head_bits =
      std::clamp(ring_bits - (old_size < small_file ? 5 : 3), 10, max_head_bits);
  auto* c = static_cast<window_chain*>(seam_malloc(sizeof(window_chain)));
  if (!c) return nullptr;
  *c = window_chain{};
  c->data = old;
  c->size = old_size;
  c->width = width;
  c->ring_mask = (uint32_t(1) << ring_bits) - 1;
  c->head_shift = 64 - head_bits;
  c->head_count = size_t(1) << head_bits;
  c->ring = static_cast<uint32_t*>(seam_malloc((size_t(c->ring_mask) + 1) * sizeof(uint32_t)));
  c->heads = static_cast<uint32_t*>(seam_malloc(c->head_count * sizeof(uint32_t)));
  c->hits = static_cast<chain_hit*>(seam_malloc(window_room * sizeof(chain_hit)));
  if (!c->ring || !c->heads || !c->hits) {
    release(c);
    return nullptr;
  }
  return c;
}

void start_at(window_chain& c, int32_t p) {
  std::memset(c.heads, 0, c.head_count * sizeof(uint32_t));
  c.from = c.to = c.run_stop = p;
}

void chain_up_to(window_chain& c, int32_t hi) {
  const int32_t width = c.width;
  for (int32_t p = std::max(c.to, c.run_stop); p < hi; ++p) {
    const words w = words_at(c.data + p, width);
    const uint8_t v = c.data[p];
    if (same(w, repeated(v, width))) {
      const int32_t end = p + width + run_length(c.data + p + width, v, c.size - p - width);
      c.run_stop = end - width + 1;
      if (c.run_stop > p + 1) c.ring[(p + 1) & c.ring_mask] = uint32_t(end);
    }
    const uint32_t h = hash_of(c, w);
    c.ring[p & c.ring_mask] = c.heads[h];
    c.heads[h] = uint32_t(p) + 1;
    if (c.run_stop > p + 1) p = c.run_stop - 1;
  }
  c.to = std::max(c.to, hi);
}

// The end of the run chained at q.
int32_t run_end_at(const window_chain& c, int32_t q) {
  const int32_t next = q + c.width;
  if (next < c.size && c.data[next] == c.data[q]) return int32_t(c.ring[(q + 1) & c.ring_mask]);
  return next;
}

}  // namespace

void window_chain_slot::reset() {
  release(chain);
  chain = nullptr;
  failed = false;
}

window_chain_slot::~window_chain_slot() { release(chain); }

bool chain_cover(window_chain_slot& slot, const uint8_t* old, int32_t old_size, int32_t width,
                 int32_t lo, int32_t hi) {
  window_chain* c = slot.chain;
  if (c && (c->data != old || c->size != old_size || c->width != width)) {
    slot.reset();
    c = nullptr;
  }
  if (!c) {
    // One failure is enough for the rest of the pass.
    if (slot.failed) return false;
    c = slot.chain = make_chain(old, old_size, width);
    if (!c) {
      slot.failed = true;
      return false;
    }
    start_at(*c, std::max(0, lo - start_margin));
  }
  const int64_t reach = std::max<int64_t>(c->from, int64_t(c->to) - (int64_t(c->ring_mask) + 1));
  if (lo < reach || int64_t(lo) > int64_t(c->to) + jump_limit)
    start_at(*c, std::max(0, lo - start_margin));
  if (hi > c->to) chain_up_to(*c, hi);
  return true;
}

int32_t chain_hits(window_chain_slot& slot, const uint8_t* key, int32_t lo, int32_t hi,
                   const chain_hit** hits) {
  window_chain& c = *slot.chain;
  const words w = words_at(key, c.width);
  const bool run = same(w, repeated(key[0], c.width));
  int32_t n = 0;
  bool lo_found = false;
  for (uint32_t link = c.heads[hash_of(c, w)]; link != 0;) {
    const int32_t q = int32_t(link - 1);
    if (q < lo) break;
    link = c.ring[q & c.ring_mask];
    if (q >= hi || !same(words_at(c.data + q, c.width), w)) continue;
    c.hits[n++] = chain_hit{q, run ? run_end_at(c, q) : 0};
    if (q == lo) lo_found = true;
  }
  if (run && !lo_found && same(words_at(c.data + lo, c.width), w)) {
    // A run that began below the window; its end is measured once.
    if (lo < c.run_from || lo >= c.run_end || c.data[c.run_from] != key[0]) {
      c.run_from = lo;
      c.run_end = lo + c.width + run_length(c.data + lo + c.width, key[0], c.size - lo - c.width);
    }
    c.hits[n++] = chain_hit{lo, c.run_end};
  }
  std::reverse(c.hits, c.hits + n);
  *hits = c.hits;
  return n;
}
