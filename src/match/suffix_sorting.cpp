#include "match/suffix_sorting.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "match/suffix_array.h"
#include "match/suffix_keys.h"
#include "run_state/seams.h"

struct suffix_sorting {
  std::thread worker;
  std::atomic<bool> cancel{false};
  suffix_job jobs[2];
};

namespace {

// Sorts one table and, when that succeeded, counts its keys and publishes
// it.
void sort_job(suffix_job& job, const std::atomic<bool>* cancel) {
  suffix_table* t = job.table;
  if (!t) return;
  const bool sorted = build_suffix_array(job.data + job.first, t->count, t->sorted, job.workspace,
                                         job.workspace_size, cancel);
  std::free(job.workspace);
  job.workspace = nullptr;
  if (!sorted) return;
  for (int32_t i = 0; i < t->count; ++i) t->sorted[i] += job.first;
  count_keys(*t, job.data, job.first);
  std::atomic_ref<bool>(t->done).store(true, std::memory_order_release);
}

void sort_all(suffix_sorting& s) {
  sort_job(s.jobs[0], &s.cancel);
  sort_job(s.jobs[1], &s.cancel);
}

}  // namespace

suffix_sorting* start_sorting(const suffix_job& old_job, const suffix_job& patch_job, bool aside) {
  void* memory = seam_malloc(sizeof(suffix_sorting));
  suffix_sorting* s = memory ? new (memory) suffix_sorting : nullptr;
  suffix_sorting local;
  suffix_sorting& work = s ? *s : local;
  work.jobs[0] = old_job;
  work.jobs[1] = patch_job;
  if (s && aside) {
    try {
      s->worker = std::thread(sort_all, std::ref(*s));
      return s;
    } catch (const std::system_error&) {
    }
  }
  // Without a thread the sorting is done here.
  sort_all(work);
  finish_sorting(s, false);
  return nullptr;
}

void finish_sorting(suffix_sorting* s, bool cancel) {
  if (!s) return;
  if (cancel) s->cancel.store(true, std::memory_order_relaxed);
  if (s->worker.joinable()) s->worker.join();
  for (suffix_job& job : s->jobs) std::free(job.workspace);
  s->~suffix_sorting();
  std::free(s);
}
