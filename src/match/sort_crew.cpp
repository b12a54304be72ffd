/*
 * Runs steps of work on a calling thread and a set of sleeping helpers. The caller publishes the
 * work under the lock, bumps the generation and wakes the helpers, then does its own part as
 * member 0 and waits for `busy` to reach zero. Steps must come from one thread at a time, because
 * the crew holds a single work slot.
 */
#include "match/sort_crew.h"

#include <sched.h>

#include <system_error>

#include "base/quiet_thread.h"

namespace {

void help(sort_crew& crew, int member) {
  std::unique_lock<std::mutex> hold(crew.lock);
  // A helper that first gets the lock after a step was announced still sees a new generation and
  // takes part.
  uint32_t seen = 0;
  for (;;) {
    crew.step_begun.wait(hold, [&] { return crew.generation != seen; });
    seen = crew.generation;
    if (crew.quit) return;
    // A shared step that the sorting thread has finished without us: its
    // context may be gone.
    if (!crew.everyone && !crew.open) continue;
    // run_crew has already counted every helper; here each counts itself, under the lock that also
    // guards `open`.
    if (!crew.everyone) ++crew.busy;
    void (*work)(void*, int) = crew.work;
    void* context = crew.context;
    hold.unlock();
    work(context, member);
    hold.lock();
    // While a shared step is open the count may touch zero repeatedly, and nobody is waiting yet.
    if (--crew.busy == 0 && (crew.everyone || !crew.open)) crew.step_done.notify_one();
  }
}

}  // namespace

int crew_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n > sort_crew::max_size ? sort_crew::max_size : n;
}

void start_crew(sort_crew& crew, int wanted) {
  crew.size = 1;
  for (int m = 1; m < wanted && m < sort_crew::max_size; ++m) {
    try {
      crew.helpers[m - 1] = start_quiet_thread([&crew, m] { help(crew, m); });
    } catch (const std::system_error&) {
      break;
    }
    // Growing only after a successful start keeps members 1 to size - 1 exactly the threads to
    // join.
    crew.size = m + 1;
  }
}

void run_crew(sort_crew& crew, void (*work)(void*, int), void* context) {
  if (crew.size == 1) {
    work(context, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(crew.lock);
    crew.work = work;
    crew.context = context;
    crew.everyone = true;
    crew.busy = crew.size - 1;
    ++crew.generation;
  }
  crew.step_begun.notify_all();
  work(context, 0);
  std::unique_lock<std::mutex> hold(crew.lock);
  crew.step_done.wait(hold, [&] { return crew.busy == 0; });
}

void share_crew(sort_crew& crew, void (*work)(void*, int), void* context) {
  if (crew.size == 1) {
    work(context, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(crew.lock);
    crew.work = work;
    crew.context = context;
    crew.everyone = false;
    crew.open = true;
    crew.busy = 0;
    ++crew.generation;
  }
  crew.step_begun.notify_all();
  work(context, 0);
  std::unique_lock<std::mutex> hold(crew.lock);
  // Once closed, a helper is either counted in `busy` or skips the step, so `context` may die
  // after the wait.
  crew.open = false;
  crew.step_done.wait(hold, [&] { return crew.busy == 0; });
}

void end_crew(sort_crew& crew) {
  {
    std::lock_guard<std::mutex> hold(crew.lock);
    crew.quit = true;
    // Without a new generation the helpers' wait condition would stay false and the joins would
    // hang.
    ++crew.generation;
  }
  crew.step_begun.notify_all();
  for (int m = 1; m < crew.size; ++m) crew.helpers[m - 1].join();
  crew.size = 1;
}
