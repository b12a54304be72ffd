// One run of Morlaxen from the command line to the fatal exit. Never returns.
#pragma once

[[noreturn]] void run_morlaxen(int argc, char** argv);
