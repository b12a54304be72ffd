#include "match/suffix_sorting.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "base/seams.h"
#include "match/block_table.h"
#include "match/gram_filter.h"
#include "match/sort_crew.h"
#include "match/suffix_array.h"
#include "match/suffix_keys.h"

struct suffix_sorting {
  // One thread sorts each table while another counts the keys and fills
  // the filters, which need only the file; the second to finish with a
  // table publishes it and then fills its common lengths.
  std::thread sorters[2];
  std::thread aider, search_aider;
  std::atomic<bool> cancel{false};
  suffix_job jobs[2];
  std::atomic<int32_t> parts_left[2] = {2, 2};
  bool sorted[2] = {false, false};  // the table, complete
  bool aided[2] = {false, false};   // its keys and filter, complete
  // Threads held back start with the first begin_aids or begin_sorting,
  // unless finish_sorting came first.
  std::atomic<bool> aids_begun{true}, sorters_begun{true};
  std::atomic<int32_t> short_walks{0};
  std::mutex start_lock;
  bool closed = false;  // under start_lock
};

namespace {

// Runs `work` on `thread`, or `here` here when no thread can be had.
template <typename F, typename G>
void start(std::thread& thread, F work, G here) {
  try {
    thread = start_quiet_thread(work);
    return;
  } catch (const std::system_error&) {
  }
  here();
}

template <typename F>
void start(std::thread& thread, F work) {
  start(thread, work, work);
}

void part_done(suffix_sorting& s, int32_t k) {
  if (s.parts_left[k].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  suffix_job& job = s.jobs[k];
  suffix_table* t = job.table;
  const bool complete = s.sorted[k] && s.aided[k];
  if (complete) std::atomic_ref<bool>(t->done).store(true, std::memory_order_release);
  // Searches waiting for the table go on: with it, or walking without.
  std::atomic_ref<bool>(t->pending).store(false, std::memory_order_release);
  if (!complete) return;
  // A small file's table has no common lengths: it is searched without.
  if (t->common && fill_common_lengths(job.data, job.first + t->count, t->sorted, t->count,
                                       t->common, common_cap, &s.cancel, crew_cores()))
    std::atomic_ref<bool>(t->common_done).store(true, std::memory_order_release);
}

// False when the sorting was cancelled first.
bool wait_for_gate(const suffix_job& job, const std::atomic<bool>& cancel) {
  if (!job.gate) return true;
  while (!job.gate->load(std::memory_order_acquire)) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

void sort_table(suffix_sorting& s, int32_t k) {
  suffix_job& job = s.jobs[k];
  suffix_table* t = job.table;
  suffix_sort_options options;
  options.threads = crew_cores();
  const bool sorted = wait_for_gate(job, s.cancel) &&
                      build_suffix_array(job.data + job.first, t->count, t->sorted, job.workspace,
                                         job.workspace_size, &s.cancel, options);
  std::free(job.workspace);
  job.workspace = nullptr;
  if (sorted) {
    for (int32_t i = 0; i < t->count; ++i) t->sorted[i] += job.first;
    s.sorted[k] = true;
  }
  part_done(s, k);
}

// How often each byte value occurs in data[0, size), in four tallies so that
// equal bytes in a row do not wait on one another.
void count_bytes(const uint8_t* data, int32_t size, uint32_t* counts,
                 const std::atomic<bool>& cancel) {
  uint32_t tally[4][256] = {};
  constexpr int32_t check_every = 1 << 20;
  int32_t i = 0;
  for (int32_t from = 0; from < size; from += check_every) {
    if (cancel.load(std::memory_order_relaxed)) return;
    const int32_t to = size - from > check_every ? from + check_every : size;
    for (i = from; i + 4 <= to; i += 4) {
      ++tally[0][data[i]];
      ++tally[1][data[i + 1]];
      ++tally[2][data[i + 2]];
      ++tally[3][data[i + 3]];
    }
    for (; i < to; ++i) ++tally[0][data[i]];
  }
  for (int32_t c = 0; c < 256; ++c)
    counts[c] = tally[0][c] + tally[1][c] + tally[2][c] + tally[3][c];
}

// What the passes search until the tables are sorted: the block tables
// first, which every search waits for, then the byte counts, which a pass's
// walk would otherwise count on its own.
void aid_passes(suffix_sorting& s) {
  for (int32_t k = 0; k < 2; ++k) {
    suffix_job& job = s.jobs[k];
    suffix_table* t = job.table;
    if (!t || t->blocks.bits == 0) continue;
    if (fill_block_table(t->blocks, job.data, job.first, t->count, &s.cancel))
      std::atomic_ref<bool>(t->blocks.done).store(true, std::memory_order_release);
  }
  for (int32_t k = 0; k < 2; ++k) {
    suffix_job& job = s.jobs[k];
    suffix_table* t = job.table;
    if (!t) continue;
    count_bytes(job.data, job.first + t->count, t->byte_counts, s.cancel);
    if (!s.cancel.load(std::memory_order_relaxed))
      std::atomic_ref<bool>(t->counted).store(true, std::memory_order_release);
  }
}

// What only the sorted tables need: their keys and string filters.
void aid_searches(suffix_sorting& s) {
  for (int32_t k = 0; k < 2; ++k) {
    suffix_job& job = s.jobs[k];
    suffix_table* t = job.table;
    if (!t) continue;
    // A run that ends early cancels: it must not wait for filters it will
    // never search. The second filter is filled beside the keys and the
    // first: each is a pass of random writes over a table of its own, and
    // on a large file they are the last the table waits for.
    bool second = true;
    std::thread beside;
    auto fill = [&job, t, &s](int32_t g) {
      return fill_gram_filter(job.data + job.first, t->count, gram_lengths[g], t->grams[g],
                              t->gram_bits, &s.cancel);
    };
    if (t->grams[1]) start(beside, [&] { second = fill(1); });
    bool aided = count_suffix_keys(*t, job.data + job.first, &s.cancel);
    if (aided && t->grams[0]) aided = fill(0);
    if (beside.joinable()) beside.join();
    s.aided[k] = aided && second;
    part_done(s, k);
  }
}

}  // namespace

namespace {

// Without a hold one helper makes all the aids; with one, the aids of the
// sorted tables wait for the sort.
void start_aider(suffix_sorting* s, bool all) {
  start(s->aider, [s, all] {
    aid_passes(*s);
    if (all) aid_searches(*s);
  });
}

void start_sorters(suffix_sorting* s, bool with_aids) {
  // Done here instead, a sort does not wait at its gate: nothing would
  // open it.
  for (int32_t k = 0; k < 2; ++k)
    if (s->jobs[k].table)
      start(
          s->sorters[k], [s, k] { sort_table(*s, k); },
          [s, k] {
            s->jobs[k].gate = nullptr;
            sort_table(*s, k);
          });
  if (with_aids) start(s->search_aider, [s] { aid_searches(*s); });
}

}  // namespace

suffix_sorting* start_sorting(const suffix_job& old_job, const suffix_job& patch_job, bool aside,
                              sorting_hold hold) {
  void* memory = seam_malloc(sizeof(suffix_sorting));
  suffix_sorting* s = memory ? new (memory) suffix_sorting : nullptr;
  suffix_sorting local;
  suffix_sorting& work = s ? *s : local;
  work.jobs[0] = old_job;
  work.jobs[1] = patch_job;
  // Without the memory to keep track of the threads, or when asked to,
  // everything is done here.
  if (!s || !aside) {
    for (int32_t k = 0; k < 2; ++k) {
      work.jobs[k].gate = nullptr;
      if (work.jobs[k].table) sort_table(work, k);
    }
    aid_passes(work);
    aid_searches(work);
    finish_sorting(s, false);
    return nullptr;
  }
  for (int32_t k = 0; k < 2; ++k)
    if (s->jobs[k].table)
      std::atomic_ref<bool>(s->jobs[k].table->pending).store(true, std::memory_order_release);
  if (hold != sorting_hold::none) s->sorters_begun.store(false, std::memory_order_relaxed);
  if (hold == sorting_hold::all) s->aids_begun.store(false, std::memory_order_relaxed);
  if (hold == sorting_hold::none) start_sorters(s, false);
  if (hold != sorting_hold::all) start_aider(s, hold == sorting_hold::none);
  return s;
}

void begin_aids(suffix_sorting* s) {
  if (!s || s->aids_begun.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(s->start_lock);
  if (s->closed || s->aids_begun.load(std::memory_order_relaxed)) return;
  start_aider(s, false);
  s->aids_begun.store(true, std::memory_order_release);
}

void begin_sorting(suffix_sorting* s) {
  if (!s || s->sorters_begun.load(std::memory_order_acquire)) return;
  begin_aids(s);
  std::lock_guard<std::mutex> hold(s->start_lock);
  if (s->closed || s->sorters_begun.load(std::memory_order_relaxed)) return;
  start_sorters(s, true);
  s->sorters_begun.store(true, std::memory_order_release);
}

void note_short_walk(suffix_sorting* s) {
  // A walk scans the file for a key at a few bytes a nanosecond; the sort
  // takes a hundred nanoseconds a byte or so on one core.
  constexpr int32_t walks_before_sorting = 16;
  if (!s || s->sorters_begun.load(std::memory_order_acquire)) return;
  if (s->short_walks.fetch_add(1, std::memory_order_relaxed) + 1 >= walks_before_sorting)
    begin_sorting(s);
}

bool aids_begun(const suffix_sorting* s) {
  return !s || s->aids_begun.load(std::memory_order_acquire);
}

bool sorting_begun(const suffix_sorting* s) {
  return !s || s->sorters_begun.load(std::memory_order_acquire);
}

void wait_for_blocks(const suffix_table& t, bool (*stop)(void*), void* context) {
  auto pending = [&] {
    return std::atomic_ref<bool>(const_cast<bool&>(t.pending)).load(std::memory_order_acquire);
  };
  while (pending() && !blocks_ready(t.blocks)) {
    if (stop && stop(context)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool wait_for_table(const suffix_table& t, bool (*stop)(void*), void* context) {
  auto pending = [&] {
    return std::atomic_ref<bool>(const_cast<bool&>(t.pending)).load(std::memory_order_acquire);
  };
  // The table is published before `pending` clears, so a table seen ready
  // after `pending` was seen clear is complete, and one not seen is not.
  while (pending()) {
    if (suffixes_ready(t)) return true;
    if (stop && stop(context)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return suffixes_ready(t);
}

void finish_sorting(suffix_sorting* s, bool cancel) {
  if (!s) return;
  if (!cancel) begin_sorting(s);
  {
    // A held sorting not begun by now never is.
    std::lock_guard<std::mutex> hold(s->start_lock);
    s->closed = true;
  }
  if (cancel) s->cancel.store(true, std::memory_order_relaxed);
  for (std::thread& t : s->sorters)
    if (t.joinable()) t.join();
  if (s->aider.joinable()) s->aider.join();
  if (s->search_aider.joinable()) s->search_aider.join();
  for (suffix_job& job : s->jobs) std::free(job.workspace);
  s->~suffix_sorting();
  std::free(s);
}
