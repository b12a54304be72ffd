#include "cli/run_driver.h"

#include "cli/fatal_exit.h"

void run_morlaxen(int, char**) { fatal_exit("Finished.", rc_ok, false); }
