/*
 * Derives the new entry's size limit and ends the run for oversized ones.
 */
#include "morlaxen/entry_limit.h"

#include <cstdint>
#include <cstdio>

#include "morlaxen/end_run.h"
#include "morlaxen/failure_report.h"
#include "morlaxen/run_state.h"

// With entry_pos 1000 the limit is 2147482643.
int32_t entry_limit(const run_state& run) { return INT32_MAX - 4 - run.entry.entry_pos; }

void entry_too_large(const run_state& run) {
  tell_failure(0, "\nFile %s is too large.\n", run.settings.patch_name);
  end_run(nullptr, rc_failed, true);
}
