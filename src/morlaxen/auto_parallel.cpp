#include "morlaxen/auto_parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/quiet_thread.h"
#include "base/seams.h"
#include "coder/coder.h"
#include "format/container_layout.h"
#include "morlaxen/auto_passes.h"
#include "morlaxen/auto_sequential.h"
#include "morlaxen/coder_console.h"
#include "morlaxen/end_run.h"
#include "morlaxen/entry_limit.h"
#include "morlaxen/interrupt.h"

namespace {

// 0 to 100: a pass reports each percentage at most once, so it has at most
// as many checkpoints.
constexpr int percent_values = 101;
// How often the optimizer's thread looks for an interrupt while it waits.
constexpr auto poll_interval = std::chrono::milliseconds(20);
constexpr size_t stretch_buffer_size = 1 << 16;
// Each MODE 3 stretch builds window chains of its own (some 5 MB for a large
// old file); no more run at once than AUTO DEEP runs MODE 3 passes, so that
// the second coding needs no more memory than the first.
constexpr int max_mode3_stretches = 3;
// The passes keep the bytes they code in memory, so that the kept one need
// not be coded again, each as long as it holds no more than its share of a
// quarter of the new file, or of this floor where that is more. A stream is
// about the size of the differences: on files that differ much the passes
// let their bytes go, and the kept one is coded again, so that AUTO needs
// little more memory than a single mode.
constexpr int64_t kept_bytes_floor = int64_t(16) << 20;

struct pass_slot {
  auto_pass plan;
  // Written by the worker as the pass goes on; `latest` publishes them.
  std::atomic<bool> reached[percent_values] = {};
  std::atomic<long> latest{-1};
  std::atomic<bool> cancelled{false};
  coder_checkpoint checkpoints[percent_values];
  int checkpoint_count = 0;
  // Under the lock.
  bool done = false;
  coder_result result;
  // Once done: whether the pass kept its stream whole, its
  // patchsize - entry_fixed_patchsize bytes in `stream` (from malloc).
  bool kept = false;
  uint8_t* stream = nullptr;
};

// The second coding of the best pass into its temporary file.
struct recoding {
  int pass = -1;  // -1: none
  int fd = -1;
  int next = 0;     // the next stretch to hand out
  int count = 0;    // stretches: one from each checkpoint
  int running = 0;  // stretches being coded
  int finished = 0;
  bool write_failed = false;
  bool diverged = false;  // a stretch did not end where its pass went on
  std::atomic<bool> cancelled{false};
};

struct pass_pool {
  const pass_input* in = nullptr;
  int32_t patchsize_limit = INT32_MAX;
  int pass_count = 0;
  pass_slot slots[max_auto_passes];
  std::mutex lock;
  std::condition_variable work;      // for the workers
  std::condition_variable progress;  // for the optimizer's thread
  int next_pass = 0;
  recoding re;
  // The memory a pass may hold for its bytes.
  size_t kept_share = 0;
  // The smallest patchsize of a pass that is done (INT32_MAX: none yet): a
  // pass whose stream grows past it cannot be kept, nor need its bytes.
  std::atomic<int32_t> smallest_done{INT32_MAX};
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;
};

void set_thresholds(coding_pass& pass, const auto_pass& plan) {
  pass.min_gain = default_min_gain + plan.vary;
  pass.min_block = default_min_block + plan.vary;
}

struct pass_context {
  pass_pool* pool;
  pass_slot* slot;
  byte_sink* out;
};

// Stops keeping the pass's bytes; the sink only counts from here on.
void drop_bytes(byte_sink& out) {
  std::free(out.buffer);
  out = counting_sink();
}

// Past its share of memory (where its sink fails), or once the pass can no
// longer be the smallest, or when memory was refused, a pass drops its bytes.
void check_bytes(pass_context& c) {
  byte_sink& out = *c.out;
  if (!out.in_memory) return;
  const int64_t patchsize = int64_t(entry_fixed_patchsize) + int64_t(out.used);
  if (out.failed || patchsize > c.pool->smallest_done.load(std::memory_order_relaxed))
    drop_bytes(out);
}

void record_progress(void* context, long percent, const coder_checkpoint* at) {
  auto* c = static_cast<pass_context*>(context);
  check_bytes(*c);
  pass_slot& s = *c->slot;
  if (at && s.checkpoint_count < percent_values) s.checkpoints[s.checkpoint_count++] = *at;
  s.reached[percent].store(true, std::memory_order_relaxed);
  s.latest.store(percent, std::memory_order_release);
  c->pool->progress.notify_all();
}

bool pass_cancelled(void* context) {
  auto* c = static_cast<pass_context*>(context);
  return c->pool->quit.load(std::memory_order_relaxed) ||
         c->slot->cancelled.load(std::memory_order_relaxed);
}

bool recoding_cancelled(void* context) {
  auto* pool = static_cast<pass_pool*>(context);
  return pool->quit.load(std::memory_order_relaxed) ||
         pool->re.cancelled.load(std::memory_order_relaxed);
}

void count_pass(pass_pool& pool, int index) {
  pass_slot& s = pool.slots[index];
  coding_pass pass;
  set_thresholds(pass, s.plan);
  coder_result result;
  result.patchsize_limit = pool.patchsize_limit;
  byte_sink out = memory_sink(nullptr, 0, 0);
  out.limit = size_t(pool.kept_share);
  pass_context context{&pool, &s, &out};
  pass.stop_waiting = pass_cancelled;
  pass.stop_context = &context;
  coder_hooks hooks;
  hooks.context = &context;
  hooks.on_progress = record_progress;
  hooks.should_stop = pass_cancelled;
  code_stream(variant_of(s.plan.mode), *pool.in, pass, result, out, hooks);
  check_bytes(context);
  const bool whole = out.in_memory && !result.stopped && !result.too_large &&
                     !result.position_error &&
                     int64_t(out.used) == int64_t(result.patchsize) - entry_fixed_patchsize;
  if (!whole) drop_bytes(out);
  if (!result.stopped && !result.too_large && !result.position_error) {
    int32_t smallest = pool.smallest_done.load(std::memory_order_relaxed);
    while (result.patchsize < smallest &&
           !pool.smallest_done.compare_exchange_weak(smallest, result.patchsize))
      ;
  }
  std::lock_guard<std::mutex> hold(pool.lock);
  s.result = result;
  s.kept = whole;
  s.stream = out.buffer;
  s.done = true;
  pool.progress.notify_all();
}

// Codes the stretch of the best pass from checkpoint `index` to the next.
void code_stretch(pass_pool& pool, int pass_index, int fd, int index) {
  const pass_slot& s = pool.slots[pass_index];
  const coder_checkpoint& from = s.checkpoints[index];
  const bool last = index + 1 == s.checkpoint_count;
  const int32_t until = last ? pool.in->new_size : s.checkpoints[index + 1].new_pos;
  coding_pass pass;
  set_thresholds(pass, s.plan);
  pass.stop_waiting = recoding_cancelled;
  pass.stop_context = &pool;
  coder_result result;
  result.patchsize_limit = pool.patchsize_limit;
  coder_hooks hooks;
  hooks.context = &pool;
  hooks.should_stop = recoding_cancelled;
  uint8_t buffer[stretch_buffer_size];
  byte_sink out = offset_sink(fd, from.patchsize - entry_fixed_patchsize, buffer, sizeof buffer);
  code_from(variant_of(s.plan.mode), *pool.in, pass, result, out, from, until, hooks);
  const bool written = sink_flush(out);
  bool same = !result.too_large && !result.position_error;
  if (last) {
    same = same && result.patchsize == s.result.patchsize && result.blocks == s.result.blocks;
  } else {
    const coder_checkpoint& to = s.checkpoints[index + 1];
    same = same && pass.new_pos == to.new_pos && pass.old_cursor == to.old_cursor &&
           result.patchsize == to.patchsize && result.blocks == to.blocks;
  }
  std::lock_guard<std::mutex> hold(pool.lock);
  --pool.re.running;
  if (!result.stopped) {
    ++pool.re.finished;
    if (!written) pool.re.write_failed = true;
    if (!same) pool.re.diverged = true;
  }
  pool.progress.notify_all();
  pool.work.notify_one();
}

void work(pass_pool& pool) {
  std::unique_lock<std::mutex> hold(pool.lock);
  for (;;) {
    while (pool.next_pass < pool.pass_count &&
           pool.slots[pool.next_pass].cancelled.load(std::memory_order_relaxed))
      ++pool.next_pass;
    if (pool.quit.load(std::memory_order_relaxed)) return;
    if (pool.next_pass < pool.pass_count) {
      const int index = pool.next_pass++;
      hold.unlock();
      count_pass(pool, index);
      hold.lock();
    } else if (pool.re.pass >= 0 && pool.re.next < pool.re.count &&
               !pool.re.cancelled.load(std::memory_order_relaxed) &&
               (pool.slots[pool.re.pass].plan.mode != mode_3 ||
                pool.re.running < max_mode3_stretches)) {
      const int pass_index = pool.re.pass, fd = pool.re.fd, index = pool.re.next++;
      ++pool.re.running;
      hold.unlock();
      code_stretch(pool, pass_index, fd, index);
      hold.lock();
    } else {
      pool.work.wait(hold);
    }
  }
}

// Ends the workers; nothing may end the run while one still reads its data.
void stop_workers(pass_pool& pool) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.quit.store(true);
  }
  pool.work.notify_all();
  for (std::thread& t : pool.threads)
    if (t.joinable()) t.join();
  pool.threads.clear();
}

// Waits a little for news from the workers; an interrupt ends the run.
void wait_for_news(pass_pool& pool, std::unique_lock<std::mutex>& hold) {
  pool.progress.wait_for(hold, poll_interval);
  if (pending_interrupt() == 0) return;
  hold.unlock();
  stop_workers(pool);
  check_interrupt();
}

// Prints the percentages of pass `index` as they come, until it is done.
void follow_pass(pass_pool& pool, int index) {
  pass_slot& s = pool.slots[index];
  long printed = -1;
  std::unique_lock<std::mutex> hold(pool.lock);
  for (;;) {
    const bool done = s.done;
    const long latest = s.latest.load(std::memory_order_acquire);
    if (latest > printed) {
      hold.unlock();
      for (long p = printed + 1; p <= latest; ++p)
        if (s.reached[p].load(std::memory_order_relaxed)) print_percentage(p);
      printed = latest;
      hold.lock();
      continue;
    }
    if (done) return;
    wait_for_news(pool, hold);
  }
}

void start_recoding(pass_pool& pool, int index, FILE* stream) {
  std::lock_guard<std::mutex> hold(pool.lock);
  pool.re.pass = index;
  pool.re.fd = fileno(stream);
  pool.re.next = pool.re.running = pool.re.finished = 0;
  pool.re.count = pool.slots[index].checkpoint_count;
  pool.re.write_failed = pool.re.diverged = false;
  pool.re.cancelled.store(false);
  pool.work.notify_all();
}

// Stops the second coding of a pass that lost, before its file is closed.
void cancel_recoding(pass_pool& pool) {
  std::unique_lock<std::mutex> hold(pool.lock);
  pool.re.cancelled.store(true);
  while (pool.re.running > 0) wait_for_news(pool, hold);
  pool.re.pass = -1;
  pool.re.count = 0;
}

void finish_recoding(pass_pool& pool) {
  std::unique_lock<std::mutex> hold(pool.lock);
  while (pool.re.finished < pool.re.count) wait_for_news(pool, hold);
}

// Frees the stream a pass kept; for a pass that is done.
void release_stream(pass_slot& s) {
  std::free(s.stream);
  s.stream = nullptr;
  s.kept = false;
}

[[noreturn]] void end_run_with_workers(pass_pool& pool, const char* message) {
  stop_workers(pool);
  end_run(message, rc_failed, true);
}

}  // namespace

int64_t& kept_stream_limit() {
  static int64_t limit = 0;
  return limit;
}

auto_result auto_optimize_parallel(run_state& run, int workers) {
  const run_settings& settings = run.settings;
  const pass_input in = make_pass_input(run);
  pass_pool pool;
  pool.in = &in;
  pool.patchsize_limit = entry_limit(run);
  auto_pass passes[max_auto_passes];
  pool.pass_count = plan_auto_passes(settings.deep, passes);
  const int64_t kept_limit = kept_stream_limit() > 0
                                 ? kept_stream_limit()
                                 : std::max<int64_t>(kept_bytes_floor, in.new_size / 4);
  pool.kept_share = size_t(kept_limit / pool.pass_count);
  for (int i = 0; i < pool.pass_count; ++i) pool.slots[i].plan = passes[i];
  try {
    for (int i = 0; i < workers; ++i)
      pool.threads.push_back(start_quiet_thread([&pool] { work(pool); }));
  } catch (const std::system_error&) {
  }
  if (pool.threads.empty()) return auto_optimize_sequential(run);

  pass_record best;
  best.result.patchsize = 0;
  int best_index = -1;
  for (int i = 0; i < pool.pass_count; ++i) {
    pass_record trial =
        begin_pass(settings, run.pass, passes[i], pool.pass_count, pool.patchsize_limit);
    if (!trial.stream) end_run_with_workers(pool, "Cannot open temporary file.");

    follow_pass(pool, i);
    {
      std::lock_guard<std::mutex> hold(pool.lock);
      trial.result = pool.slots[i].result;
    }
    if (trial.result.position_error) {
      stop_workers(pool);
      internal_error(trial.result.position_error);
    }
    if (pending_interrupt()) {
      stop_workers(pool);
      check_interrupt();
    }
    if (trial.result.too_large) {
      stop_workers(pool);
      entry_too_large(run);
    }

    // A pass that kept its stream is not coded again.
    const bool ends = settle_pass(
        settings, best, trial,
        [&] {
          cancel_recoding(pool);
          release_stream(pool.slots[best_index]);
        },
        [&] {
          best_index = i;
          if (!pool.slots[i].kept) start_recoding(pool, i, best.stream);
        });
    if (best_index != i) release_stream(pool.slots[i]);
    if (ends) {
      for (int later = i + 1; later < pool.pass_count; ++later)
        pool.slots[later].cancelled.store(true);
      break;
    }
  }

  const auto_result r = kept_result(settings, best);

  finish_recoding(pool);
  stop_workers(pool);
  for (int i = 0; i < pool.pass_count; ++i)
    if (i != best_index) release_stream(pool.slots[i]);
  pass_slot& kept = pool.slots[best_index];
  if (kept.kept) {
    copy_kept_bytes(run, kept.stream, best.result.patchsize);
    release_stream(kept);
    return r;
  }
  if (pool.re.write_failed) end_run("Error while reading temporary file", rc_failed, true);
  if (pool.re.diverged) {
    // Never seen: a stretch that went another way than its pass. The kept
    // pass is then coded once more as a whole, which gives its bytes.
    coding_pass pass;
    set_thresholds(pass, passes[pool.re.pass]);
    coder_result again;
    again.patchsize_limit = pool.patchsize_limit;
    byte_sink out = stream_sink(best.stream);
    std::fseek(best.stream, 0, SEEK_SET);
    coder_hooks hooks = console_hooks();
    hooks.on_progress = nullptr;  // the console has moved on
    code_stream(variant_of(best.type), in, pass, again, out, hooks);
    end_run_if_cut_short(again);
  }
  copy_kept_stream(run, best.stream, best.result.patchsize);
  return r;
}
