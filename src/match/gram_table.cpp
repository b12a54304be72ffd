#include "match/gram_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "base/seams.h"
#include "match/sort_crew.h"

namespace {

uint32_t hash_of(const uint8_t* p, int32_t bits) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return uint32_t(uint64_t(w) * 0x9E3779B97F4A7C15ull >> (64 - bits));
}

int32_t grams_in(int32_t count) {
  return count >= gram_table_length ? (count - gram_table_length) / gram_table_step + 1 : 0;
}

// About one hash value for every eight grams, at most 2^22: the heads stay
// mostly in the caches while the table is built, and a rare gram seldom
// shares its hash with a common one.
int32_t bits_for(int32_t grams) {
  int32_t bits = 8;
  while (bits < 22 && (int64_t(1) << (bits + 3)) <= grams) ++bits;
  return bits;
}

// Each gram's head is a random read and write: the hashes are computed
// this many grams ahead and their heads asked for.
constexpr int32_t ahead = 16;
constexpr int32_t check_every = 1 << 20;

// The grams whose hash values lie in [lo, lo + span), in the order of
// their positions, so that each hash value's chain is the one a single
// pass writes; the others are only hashed. False when `stopped` said true.
template <typename S>
bool chain_values(const uint8_t* at, int32_t grams, int32_t bits, uint32_t lo, uint32_t span,
                  gram_bucket* buckets, int32_t* chain, S stopped) {
  int32_t ring_k[ahead];
  uint32_t ring_h[ahead];
  int32_t next = 0, queued = 0;
  auto link = [&](int32_t k, uint32_t h) {
    gram_bucket& b = buckets[h];
    chain[k] = b.last;
    b.last = k;
    ++b.count;
  };
  for (int32_t k = 0; k < grams; ++k) {
    if ((k & (check_every - 1)) == 0 && stopped()) return false;
    const uint32_t h = hash_of(at + size_t(k) * gram_table_step, bits);
    if (h - lo >= span) continue;
    __builtin_prefetch(buckets + h, 1);
    if (queued == ahead) link(ring_k[next], ring_h[next]);
    ring_k[next] = k;
    ring_h[next] = h;
    next = (next + 1) % ahead;
    queued = std::min(queued + 1, ahead);
  }
  for (int32_t i = 0; i < queued; ++i) {
    const int32_t j = (next - queued + i + ahead) % ahead;
    link(ring_k[j], ring_h[j]);
  }
  return true;
}

// The threads that build a large table side by side, each the chains of
// its share of the hash values: at most this many, each with at least
// part_grams grams to chain. Each hashes every gram, but the heads of its
// share stay in the caches, and no memory is taken besides.
constexpr int32_t most_parts = 4;
constexpr int32_t part_grams = 1 << 18;

}  // namespace

bool build_gram_table(gram_table& t, const uint8_t* data, int32_t first, int32_t count,
                      bool (*stop)(void*), void* context, int threads) {
  t = gram_table{};
  const int32_t grams = grams_in(count);
  if (grams == 0) return false;
  const int32_t bits = bits_for(grams);
  const size_t values = size_t(1) << bits;
  void* memory = seam_malloc(values * sizeof(gram_bucket) + size_t(grams) * sizeof(int32_t));
  if (!memory) return false;
  gram_bucket* buckets = static_cast<gram_bucket*>(memory);
  int32_t* chain = reinterpret_cast<int32_t*>(buckets + values);
  std::fill(buckets, buckets + values, gram_bucket{-1, 0});
  const uint8_t* at = data + first;
  const int32_t parts = std::clamp(std::min(threads, grams / part_grams), 1, most_parts);
  auto lo_of = [&](int32_t p) {
    return uint32_t(uint64_t(values) * uint64_t(p) / uint64_t(parts));
  };
  // Only this thread asks `stop`; the others see what it said.
  std::atomic<bool> abort{false};
  auto stopped_here = [&] {
    if (stop && stop(context)) abort.store(true, std::memory_order_relaxed);
    return abort.load(std::memory_order_relaxed);
  };
  auto stopped_there = [&] { return abort.load(std::memory_order_relaxed); };
  auto chain_part = [&](int32_t p) {
    chain_values(at, grams, bits, lo_of(p), lo_of(p + 1) - lo_of(p), buckets, chain, stopped_there);
  };
  std::thread helpers[most_parts - 1];
  for (int32_t p = 1; p < parts; ++p) {
    try {
      helpers[p - 1] = start_quiet_thread([&chain_part, p] { chain_part(p); });
    } catch (const std::system_error&) {
      chain_part(p);
    }
  }
  const bool chained = chain_values(at, grams, bits, 0, lo_of(1), buckets, chain, stopped_here);
  for (std::thread& h : helpers)
    if (h.joinable()) h.join();
  if (!chained) {
    std::free(memory);
    return false;
  }
  t.buckets = buckets;
  t.chain = chain;
  t.first = first;
  t.bits = bits;
  return true;
}

void free_gram_table(gram_table& t) {
  std::free(t.buckets);
  t = gram_table{};
}

gram_bucket grams_like(const gram_table& t, const uint8_t* p) {
  return t.buckets[hash_of(p, t.bits)];
}

const gram_table* hold_grams(shared_gram_table& s, const uint8_t* data, int32_t first,
                             int32_t count, bool (*stop)(void*), void* context) {
  // Counted before the state is read, and the state set before the readers
  // are counted when the table is given up: one of the two sees the other.
  s.readers.fetch_add(1, std::memory_order_seq_cst);
  int32_t state = s.state.load(std::memory_order_seq_cst);
  if (state == 0) {
    std::lock_guard<std::mutex> lock(s.building);
    state = s.state.load(std::memory_order_seq_cst);
    if (state == 0) {
      if (build_gram_table(s.table, data, first, count, stop, context, crew_cores()))
        state = 1;
      else if (!(stop && stop(context)))
        state = 2;
      if (state != 0) s.state.store(state, std::memory_order_seq_cst);
    }
  }
  if (state == 1) return &s.table;
  s.readers.fetch_sub(1, std::memory_order_release);
  // Without a table the sort is all there is to wait for.
  if (state == 2 && sort_gated(s)) open_sort_gate(s);
  return nullptr;
}

const gram_table* hold_built_grams(shared_gram_table& s) {
  s.readers.fetch_add(1, std::memory_order_seq_cst);
  if (s.state.load(std::memory_order_seq_cst) == 1) return &s.table;
  s.readers.fetch_sub(1, std::memory_order_release);
  return nullptr;
}

void put_grams(shared_gram_table& s) { s.readers.fetch_sub(1, std::memory_order_release); }

bool walk_before_sort(const shared_gram_table& s, int32_t new_pos, int32_t new_size) {
  const int64_t walks = s.walks.load(std::memory_order_relaxed);
  if (walks >= most_walks) return false;
  if (walks < gated_walks) return true;
  return (walks + 1) * int64_t(new_size) <= int64_t(most_walks) * new_pos;
}

void open_sort_gate(shared_gram_table& s) {
  {
    // After a build under way, which its search then reads; a search that
    // finds the table given up lets go of it at once.
    std::lock_guard<std::mutex> lock(s.building);
    if (!sort_gated(s) || s.state.load(std::memory_order_seq_cst) == 3) return;
    s.state.store(3, std::memory_order_seq_cst);
  }
  while (s.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  free_gram_table(s.table);
  s.sort_gate.store(true, std::memory_order_release);
}
