// The console side of a coder running on the program's own thread: its
// percentages and trace lines go to standard output as they come, a recorded
// interrupt stops it, and what stopped it ends the run here.
#pragma once
#include "coder/coder.h"

coder_hooks console_hooks();

// Prints "\r%3ld%%" with the percentage and flushes, so that it shows at once.
void print_percentage(long percent);

// Ends the run if the pass could not finish: an internal error for a
// position its type cannot code, the break for an interrupt.
void end_run_if_cut_short(const coder_result& result);
