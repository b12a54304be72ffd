/*
 * Hands the arguments to run_morlaxen, which ends the process itself through fatal_exit.
 */
#include "cli/run_driver.h"

int main(int argc, char** argv) { run_morlaxen(argc, argv); }
