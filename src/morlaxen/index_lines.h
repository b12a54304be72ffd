// The console lines of building the index: for each file that got an index
// its "Sorting" line, wiped at once (the sorting runs on behind the run), and
// for each file short of memory its row of the shortfall table, in the order
// the files were indexed: the old file, then the patch file.
#pragma once
#include "match/index.h"

void print_index_lines(const index_outcome& outcome, const char* old_name, const char* patch_name);
