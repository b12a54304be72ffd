/*
 * Holds the fixed texts the program shows about itself.
 */
#include "morlaxen/texts.h"

const char version_tag[] = "$VER: Morlaxen 1.0 (21.12.26)";

// Skips the six characters of "$VER: ", so the text starts at "Morlaxen 1.0".
const char* version_text() { return version_tag + 6; }

// The escape moves the cursor 41 columns right, the width of "Morlaxen <oldfile> <newfile>
// <patchfile> ", so [VERBOSE] lines up under [MODE.
const char usage_text[] =
    "Usage:\n"
    "Morlaxen <oldfile> <newfile> <patchfile> [MODE <n> [VARY <n>] | AUTO [DEEP]]\n"
    "\x1b[41C[VERBOSE]";

const char help_text[] =
    "Morlaxen compares oldfile and newfile and stores the changes in the patchfile.\n"
    "Later Quorin can build the new file using this patchfile.\n"
    "Without option you will get a large patchfile (quick mode).\n"
    "MODE <n> (n=1...4) selects one of the different coding algorithms,\n"
    "VARY changes the minimal block size (default is 0),\n"
    "AUTO starts the optimizer and additional\n"
    "DEEP checks different minimum block sizes.\n"
    "(AUTO DEEP produces the shortest possible patchfile.)\n"
    "VERBOSE tells you additional information about the patchfile.\n"
    "The patchfile can contain patches for any number of files.";
