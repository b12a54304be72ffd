// Ctrl-C, SIGTERM and a closed terminal during the writing phase of a patch
// file. Once armed, the handled signals (base/signals.h) are only recorded;
// the loops that write call check_interrupt between commands or chunks,
// which ends the run as a failure of that phase (the patch file deleted or
// restored). end_run then ends the process by the recorded signal,
// so that shells and build tools see it. They are always recorded on the
// main thread, which ends the run: every other thread starts with all
// signals blocked (base/quiet_thread.h).
#pragma once

void arm_interrupts();
// Back to the default effect, e.g. once the patch file is complete.
void disarm_interrupts();
int pending_interrupt();  // the recorded signal, or 0
