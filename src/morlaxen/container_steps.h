// The container steps as a run of Morlaxen takes them: each hands the step
// the run's streams and buffers, prints what the step reports, and ends the
// run on a failure with its message, its return code and what becomes of
// the patch file (in the writing phase: a created one deleted, an appended
// one left as it was, reported as restored).
#pragma once
#include "morlaxen/run_state.h"

void run_create_patch_file(run_state& run);
void run_check_patch_file(run_state& run);
// Starts the writing phase of an appending run: the new version of the
// file, into which begin_entry copies the existing entries.
void run_begin_entry(run_state& run);
void run_finish_entry(run_state& run);
void run_final_check(run_state& run);
void run_print_summary(run_state& run);
// The new version takes the patch file's name, once the old and the new
// file are still what was coded and the name still holds the file the run
// loaded; otherwise nothing is renamed and the run ends with return code 15.
// Once the new version has the name, an interrupt is ignored: the run goes
// on to its end as a success.
void commit_patch_file(run_state& run);
