/*
 * Turns the outcome of indexing into console lines, one call per file, and flushes them at the
 * end.
 */
#include "morlaxen/index_lines.h"

#include <cstdio>

#include "shell/console_text.h"

namespace {

void print_file_lines(file_indexed indexed, const char* name, const char* no_lists,
                      const char* no_lists2) {
  // A one_byte outcome prints both the Sorting line and no_lists2; nothing prints only no_lists.
  if (indexed == file_indexed::one_byte || indexed == file_indexed::complete) {
    put_text("Sorting ");
    put_text(name);
    // Written on row 10, the text is erased and the cursor goes 11, 10, 9 and back to the start of
    // row 10, which the next output reuses.
    put_text("...\n\x1b[1A\x1b[K\x1b[1A\n");
  }
  if (indexed == file_indexed::nothing) std::puts(no_lists);
  if (indexed == file_indexed::one_byte) std::puts(no_lists2);
}

}  // namespace

void print_index_lines(const index_outcome& outcome, const char* old_name, const char* patch_name) {
  print_file_lines(outcome.old_file, old_name,
                   "Not enough memory for lists - using mode 3 and linear search.",
                   "Not enough memory for second level lists - using simple list search.");
  print_file_lines(
      outcome.patch_file, patch_name,
      "Not enough memory for patchfile lists - searching only in oldfile.",
      "Not enough memory for patchfile second level lists - using\nsimple list search.");
  std::fflush(stdout);
}
