// The steps of adding one entry to a patch file, in the order the run driver
// calls them: create_patch_file or check_patch_file, begin_entry, (coder),
// finish_entry, final_check, print_summary. They work on the_run() and end
// the run through fatal_exit on failure.
//
// What they expect of the run: the three streams open (the patch file with
// "a+b"), the names in run.set and run.patch_name, the sizes, run.patch_buf
// holding the existing patch file when run.patch_size > 0, and io_buffer
// allocated. Before finish_entry the driver puts the entry's values into
// run.result (patchsize, blocks) and run.entry_type.
#pragma once

// A new file: " Creating patchfile", the 12-byte header; sets
// run.file_count to 1 and run.entry_pos to 12.
void create_patch_file();
// An existing file: computes run.old_crc, verifies magic, total CRC and the
// chain of entries, refuses a second entry for the same old file; nothing is
// written. Sets run.file_count (stored count + 1) and run.entry_pos (the end).
void check_patch_file();
// The provisional entry header at run.entry_pos. When appending it first
// records what a failed run needs to put the file back (run.appending,
// run.saved_words).
void begin_entry();
// Closes the patch file (a write that failed on it counts as a failed close),
// reopens it with "r+b" and writes the count and the final entry header.
void finish_entry();
// Re-reads the magic, stores the total CRC, makes the file durable and
// re-reads the count into run.file_count.
void final_check();
// The table of entries. Returns; the driver then ends with "Finished.".
void print_summary();
