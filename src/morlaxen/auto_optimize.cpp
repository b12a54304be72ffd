/*
 * Picks between the parallel and sequential optimizers from the process's CPU affinity and the
 * number of planned passes.
 */
#include "morlaxen/auto_optimize.h"

#include <sched.h>

#include <cstdio>

#include "morlaxen/auto_parallel.h"
#include "morlaxen/auto_passes.h"
#include "morlaxen/auto_sequential.h"

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query counts as one core, which selects the sequential optimizer.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

auto_result auto_optimize(run_state& run) {
  auto_pass plan[max_auto_passes];
  const int passes = plan_auto_passes(run.settings.deep, plan);
  const int cores = usable_cores();
  // With 8 cores and 4 passes, 4 workers start.
  if (cores > 1) return auto_optimize_parallel(run, cores < passes ? cores : passes);
  return auto_optimize_sequential(run);
}
