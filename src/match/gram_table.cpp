#include "match/gram_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/seams.h"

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

}  // namespace

bool build_gram_table(gram_table& t, const uint8_t* data, int32_t first, int32_t count,
                      bool (*stop)(void*), void* context) {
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
  uint32_t hashes[ahead];
  for (int32_t k = 0; k < std::min(ahead, grams); ++k)
    hashes[k] = hash_of(at + size_t(k) * gram_table_step, bits);
  for (int32_t k = 0; k < grams; ++k) {
    if ((k & (check_every - 1)) == 0 && stop && stop(context)) {
      std::free(memory);
      return false;
    }
    const uint32_t h = hashes[k % ahead];
    if (k + ahead < grams) {
      const uint32_t next = hash_of(at + size_t(k + ahead) * gram_table_step, bits);
      hashes[k % ahead] = next;
      __builtin_prefetch(buckets + next, 1);
    }
    gram_bucket& b = buckets[h];
    chain[k] = b.last;
    b.last = k;
    ++b.count;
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
      if (build_gram_table(s.table, data, first, count, stop, context))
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
