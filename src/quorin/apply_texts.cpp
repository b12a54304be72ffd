/*
 * Holds the fixed texts as constant arrays. Including the header matters: its extern declarations
 * give these const arrays external linkage, and without them each would be local here and other
 * users would not link.
 */
#include "quorin/apply_texts.h"

const char apply_version_text[] = "Quorin 1.0 (21.12.26)";

// The last line has no line feed, because puts adds one when a refused line prints this text.
const char apply_usage_text[] =
    "Usage:\n"
    "Quorin <oldfile> <newfile> <patchfile> [VERBOSE]\n"
    "Quorin <oldfile> <patchfile> CHECK [VERBOSE]\n"
    "Quorin <patchfile> UPDATE <folder> [CHECK] [VERBOSE]\n"
    "Quorin <patchfile> LIST";

const char apply_help_text[] =
    "Quorin builds newfile from oldfile using a patchfile made by Morlaxen.\n"
    "It finds the patch for oldfile among all patches in the patchfile,\n"
    "checks the patchfile and the result, and replaces newfile only when\n"
    "the new file is complete and correct. newfile may be oldfile itself.\n"
    "UPDATE applies the patchfile to every file in folder that is an old file\n"
    "of one of its patches, each replaced in place.\n"
    "CHECK rebuilds in memory only and tells whether the patches apply.\n"
    "LIST shows the patches that the patchfile contains.\n"
    "VERBOSE tells you additional information about the patch.\n"
    "A patchfile named - is read from standard input.";
