// Turns the argument vector into the settings of one run. Keywords are whole
// arguments compared without regard to case and may stand anywhere; the file
// names are the first three arguments left over. "?" prints the version,
// usage and help texts and ends the process; refusals end it through
// fatal_exit with return code 5.
#pragma once

#include "run_state/settings.h"

// Index of the first unconsumed argument equal to `keyword` (any argument
// when null), now marked consumed; 0 when there is none.
int match_keyword(const char* keyword, int argc, char** argv);

settings read_command_line(int argc, char** argv);
