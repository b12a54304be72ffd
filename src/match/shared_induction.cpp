#include "match/shared_induction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "match/sort_crew.h"

namespace {

// Chunks read ahead of the scan at most: enough to keep it busy, few enough
// that what it has changed since is rare.
constexpr int max_slots = 16;
// A reader reads a chunk in about twice the time the scan takes for it:
// more readers than this only wait.
constexpr int max_readers = 3;
// Reads at sorted positions are random: they are asked for this many
// entries early.
constexpr int32_t ahead = 24;
// A reader tells the scan how far it got every so many entries.
constexpr int32_t progress_step = 256;
// Marks a backward placement by a suffix whose value equals the next one's:
// S-type, and so placed, only inside the part of the bucket the scan has
// filled. Values are bytes or names, which are below 2^30.
constexpr int32_t equal_flag = 1 << 30;

struct read_entry {
  int32_t x;  // the entry as it was read
  int32_t c;  // what the scan does with it (see what_to_do)
};

inline int32_t load(const int32_t* p) {
  return std::atomic_ref<int32_t>(*const_cast<int32_t*>(p)).load(std::memory_order_relaxed);
}

inline void store(int32_t* p, int32_t v) {
  std::atomic_ref<int32_t>(*p).store(v, std::memory_order_relaxed);
}

// The bucket that suffix x - 1 goes to when entry x is scanned (with
// equal_flag: only if S-type), or -1.
template <class C>
inline int32_t what_to_do(const C* s, int32_t x, bool forward) {
  if (x <= 0) return -1;
  const int32_t c0 = int32_t(s[x - 1]), c1 = int32_t(s[x]);
  if (forward) return c0 >= c1 ? c0 : -1;
  return c0 < c1 ? c0 : c0 == c1 ? c0 | equal_flag : -1;
}

template <class C>
struct scan_work {
  const C* s = nullptr;
  int32_t* sa = nullptr;
  int32_t n = 0;
  int32_t* heads = nullptr;
  bool forward = true;
  int32_t chunk = 1;
  read_entry* slots = nullptr;  // slot_count chunks of entries
  int32_t chunks = 0;
  int slot_count = 1;
  int readers = 0;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  std::atomic<int> joined{0};       // helpers come to read
  std::atomic<int32_t> next{0};     // the next chunk for a reader
  std::atomic<int32_t> scanned{0};  // chunks the scan is done with
  std::atomic<bool> stop{false};
  std::atomic<int32_t> held[max_slots] = {};  // the chunk whose entries a slot holds
  // The chunk being read into a slot and its entries read so far.
  std::atomic<int64_t> progress[max_slots] = {};

  // Chunk c's entries [lo, hi); the backward scan's chunks from the end.
  void bounds(int32_t c, int32_t& lo, int32_t& hi) const {
    const int64_t from = int64_t(c) * chunk;
    const int64_t to = std::min<int64_t>(from + chunk, n);
    if (forward) {
      lo = int32_t(from);
      hi = int32_t(to);
    } else {
      lo = int32_t(n - to);
      hi = int32_t(n - from);
    }
  }

  void place(int32_t i, int32_t x, int32_t c) {
    if (c < 0) return;
    if (forward) {
      store(sa + heads[c]++, x - 1);
    } else {
      const int32_t c0 = c & ~equal_flag;
      if (!(c & equal_flag) || i >= heads[c0]) store(sa + --heads[c0], x - 1);
    }
  }

  // Entry k of a chunk in the scan's order.
  int32_t at(int32_t lo, int32_t hi, int32_t k) const { return forward ? lo + k : hi - 1 - k; }

  // The scan of the entries k0 to k1 of the chunk [lo, hi), in its order,
  // with the entries a reader read, or without.
  void scan(int32_t lo, int32_t hi, int32_t k0, int32_t k1, const read_entry* e) {
    const int32_t step = forward ? 1 : -1;
    int32_t i = at(lo, hi, k0);
    for (int32_t k = k0; k < k1; ++k, i += step) {
      const int32_t x = load(sa + i);
      if (e && x == e[k].x) {
        place(i, x, e[k].c);
        continue;
      }
      if (!e && k + ahead < k1) {
        const int32_t later = load(sa + i + step * ahead);
        if (later > 0) __builtin_prefetch(s + later - 1);
      }
      place(i, x, what_to_do(s, x, forward));
    }
  }

  static int64_t progress_of(int32_t c, int32_t k) { return int64_t(c) << 32 | uint32_t(k); }

  void reader() {
    for (;;) {
      const int32_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks) return;
      const int slot = c % slot_count;
      // The slot's chunk before must be scanned and fully read.
      const int32_t before = c - slot_count;
      for (uint32_t spin = 0; scanned.load(std::memory_order_acquire) <= before ||
                              held[slot].load(std::memory_order_acquire) != before;
           ++spin) {
        if (stop.load(std::memory_order_relaxed)) return;
        // A reader ahead of the scan waits long: it gives the core away.
        if (spin % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(20));
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
      }
      // In the scan's order, telling how far it got every few entries, and
      // only while the scan has not passed the chunk.
      int32_t lo, hi;
      bounds(c, lo, hi);
      read_entry* e = slots + size_t(slot) * chunk;
      const int32_t step = forward ? 1 : -1;
      for (int32_t k = 0, i = at(lo, hi, 0); k < hi - lo;) {
        if (scanned.load(std::memory_order_acquire) > c) break;
        const int32_t to = std::min(k + progress_step, hi - lo);
        for (; k < to; ++k, i += step) {
          if (k + ahead < hi - lo) {
            const int32_t later = load(sa + i + step * ahead);
            if (later > 0) __builtin_prefetch(s + later - 1);
          }
          const int32_t x = load(sa + i);
          e[k] = read_entry{x, what_to_do(s, x, forward)};
        }
        progress[slot].store(progress_of(c, k), std::memory_order_release);
      }
      held[slot].store(c, std::memory_order_release);
    }
  }

  // Never waits: what no reader has read yet, the scan reads itself.
  void scanner() {
    for (int32_t c = 0; c < chunks; ++c) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        cancelled = true;
        break;
      }
      const int slot = c % slot_count;
      const read_entry* e = slots + size_t(slot) * chunk;
      int32_t lo, hi;
      bounds(c, lo, hi);
      for (int32_t k = 0; k < hi - lo;) {
        const int64_t p = progress[slot].load(std::memory_order_acquire);
        const int32_t ready = p >> 32 == c ? int32_t(p & 0xFFFFFFFF) : 0;
        if (ready > k) {
          scan(lo, hi, k, ready, e);
          k = ready;
        } else {
          const int32_t to = std::min(k + progress_step, hi - lo);
          scan(lo, hi, k, to, nullptr);
          k = to;
        }
      }
      scanned.store(c + 1, std::memory_order_release);
    }
    stop.store(true, std::memory_order_relaxed);
  }

  static void run(void* context, int member) {
    auto& w = *static_cast<scan_work*>(context);
    if (member == 0) {
      w.scanner();
    } else if (w.joined.fetch_add(1, std::memory_order_relaxed) < w.readers) {
      w.reader();
    }
  }
};

}  // namespace

size_t shared_scan_memory(int32_t chunk) {
  return size_t(max_slots) * size_t(chunk) * sizeof(read_entry);
}

template <class C>
bool shared_scan(const C* s, int32_t* sa, int32_t n, int32_t* heads, bool forward, sort_crew& crew,
                 int32_t chunk, void* memory, const std::atomic<bool>* cancel) {
  scan_work<C> w;
  w.s = s;
  w.sa = sa;
  w.n = n;
  w.heads = heads;
  w.forward = forward;
  w.chunk = chunk;
  w.slots = static_cast<read_entry*>(memory);
  w.cancel = cancel;
  w.chunks = int32_t((int64_t(n) + chunk - 1) / chunk);
  w.readers = std::min(crew.size - 1, max_readers);
  w.slot_count = std::min(max_slots, 4 * w.readers);
  for (int k = 0; k < w.slot_count; ++k) {
    w.held[k].store(k - w.slot_count);
    w.progress[k].store(-1);
  }
  if (w.readers == 0) {
    for (int32_t c = 0; c < w.chunks; ++c) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return false;
      int32_t lo, hi;
      w.bounds(c, lo, hi);
      w.scan(lo, hi, 0, hi - lo, nullptr);
    }
    return true;
  }
  share_crew(crew, scan_work<C>::run, &w);
  return !w.cancelled;
}

template bool shared_scan<uint8_t>(const uint8_t*, int32_t*, int32_t, int32_t*, bool, sort_crew&,
                                   int32_t, void*, const std::atomic<bool>*);
template bool shared_scan<int32_t>(const int32_t*, int32_t*, int32_t, int32_t*, bool, sort_crew&,
                                   int32_t, void*, const std::atomic<bool>*);
