// Turns the argument vector into the settings of one run. Keywords are whole
// arguments compared without regard to case and may stand anywhere; the file
// names are the first three arguments left over. "?" prints the version,
// usage and help texts and ends the process; refusals end it through
// end_run with return code 5. Keywords are matched by match_keyword
// (shell/keywords.h) on the run's `arg_used`.
#pragma once

#include "morlaxen/settings.h"

run_settings read_command_line(int argc, char** argv);
