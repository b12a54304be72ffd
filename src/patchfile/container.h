// The steps of adding one entry to a patch file, in the order the run driver
// calls them: create_patch_file or check_patch_file, begin_entry, (coder),
// finish_entry, final_check, print_summary. They work on the_run() and end
// the run through fatal_exit on failure.
#pragma once

void create_patch_file();
void check_patch_file();
void begin_entry();
void finish_entry();
void final_check();
void print_summary();
