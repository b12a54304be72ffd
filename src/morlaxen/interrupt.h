// Ctrl-C, SIGTERM and a closed terminal (SIGINT, SIGTERM, SIGHUP) in a run
// of Morlaxen. A signal that was ignored when the run began (nohup) stays
// ignored throughout.
// - Until the writing phase a handled signal ends the process at once, as
//   its default action does, but first removes the empty patch file that
//   this run created (guard_created_patch_file), if the name still holds it.
// - In the writing phase (arm_interrupts) it is only recorded; the loops
//   that write call check_interrupt between commands or chunks, which ends
//   the run as a failure of that phase (the patch file deleted or restored),
//   and end_run then ends the process by the recorded signal, so that
//   shells and build tools see it.
// - Around the commit it is held (hold_interrupts): once the new version
//   has its name the run's work is done, and ignore_interrupts forgets it;
//   otherwise release_interrupts lets it be recorded, and it ends the run.
// Signals are always taken by the main thread, which ends the run: every
// other thread starts with all signals blocked (base/quiet_thread.h).
#pragma once
#include "files/file_identity.h"

// `path` names the file of `created` (an empty file this run has just
// created); until the writing phase, a handled signal removes it while the
// name still shows that stamp. Call with the handled signals held.
void guard_created_patch_file(const char* path, const file_stamp& created);
// The name no longer leads to a file this run created.
void drop_patch_file_guard();

void arm_interrupts();
void hold_interrupts();
void release_interrupts();
void ignore_interrupts();
int pending_interrupt();  // the recorded signal, or 0
