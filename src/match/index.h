// Builds the position lists of the old file and of the existing patch file.
// Never ends the run: short of memory it falls back to one-byte lists or to
// none, prints which, and a run without old-file lists becomes MODE 3.
#pragma once
#include <cstdint>

#include "run_state/position_index.h"

inline constexpr int32_t two_byte_keys = 65536;
inline constexpr int32_t one_byte_keys = 256;
inline constexpr int32_t patch_header_size = 12;  // offsets below it are never indexed
inline constexpr int32_t mode3_index_limit = 0x200000;

// Appends the node that `link` names at the tail of the list. The node's own
// `next` is left as it is (null in a zero-filled table).
void list_append(list_head& head, list_node* nodes, uint32_t link);

struct index_input {
  int32_t mode = 0;  // requested mode; may be changed to 3
  const uint8_t* old_data = nullptr;  // one readable byte past the data
  int32_t old_size = 0;
  const uint8_t* patch_data = nullptr;  // one readable byte past the data
  int32_t patch_size = 0;  // 0: no existing patch file
  const char* old_name = "";
  const char* patch_name = "";
};

// Fills `index` (tables from seam_calloc) and returns the mode to run with.
// A patch file shorter than its 12-byte header gets no lists and no message.
// The two-byte table carries the length of each of its lists after its heads.
// For every mode but 3 a file's sorted suffixes take the place of its nodes
// and lists (the one-byte heads stay, empty); the lists are built only when
// the memory for the suffixes cannot be had, and the lines printed are the
// same either way. The suffixes are sorted on a thread of their own after
// build_index returns (match/suffix_sorting).
int32_t build_index(const index_input& in, position_index& index);

// Waits until the suffixes are sorted (or could not be); for tests and
// benches, which want to know which search they measure.
void wait_for_suffixes(position_index& index);

// The one way the tables of an index are released; leaves it empty. Sorting
// still under way is stopped first.
void release_index(position_index& index);
