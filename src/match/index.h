// Builds the position lists of the old file and of the existing patch file.
// Never ends the run and prints nothing: short of memory it falls back to
// one-byte lists or to none and says so in its outcome, from which the run
// driver prints the lines; a run without old-file lists becomes MODE 3.
#pragma once
#include <cstdint>

#include "format/coding_mode.h"
#include "format/container_layout.h"
#include "match/gram_table.h"
#include "match/position_index.h"
#include "match/suffix_sorting.h"

inline constexpr int32_t two_byte_keys = 65536;
inline constexpr int32_t one_byte_keys = 256;
inline constexpr int32_t patch_header_size = header_size;  // offsets below it are never indexed
inline constexpr int32_t mode3_index_limit = 0x200000;

// Appends the node that `link` names at the tail of the list. The node's own
// `next` is left as it is (null in a zero-filled table).
void list_append(list_head& head, list_node* nodes, uint32_t link);

struct index_input {
  coding_mode mode = mode_auto;       // requested mode; may be changed to 3
  const uint8_t* old_data = nullptr;  // one readable byte past the data
  int32_t old_size = 0;
  const uint8_t* patch_data = nullptr;  // one readable byte past the data
  int32_t patch_size = 0;               // 0: no existing patch file
  // Sort the suffixes on a thread of their own (match/suffix_sorting), or
  // before build_index returns.
  bool sort_aside = true;
  // False for a run whose only finder is MODE 3's: it searches with its
  // window chains, and without them it scans the window, so the lists would
  // never be walked. Their tables are then only asked for, so that a
  // shortage shows the same lines and changes the mode alike, and given back
  // unfilled: the index stays empty.
  bool lists_walked = true;
  // With sort_aside: what of the sorting waits for the first search that
  // needs it (match/suffix_sorting), for a run whose copies at the cursor
  // may answer its searches (match/cursor_copy).
  sorting_hold hold = sorting_hold::none;
  // A file of fewer indexed bytes than this gets its sorted suffixes with
  // the narrowest keys and without the aids to their search (common lengths
  // of neighbours, string filters); 0: every file gets them.
  int32_t aids_from = 0;
  // An old file of at least this many bytes whose suffixes are sorted aside
  // gets a gram table, and its sort waits for it (match/gram_table).
  int64_t grams_from = gram_table_from;
};

// Files shorter than this in all are sorted in a few milliseconds, less than
// a thread costs in memory (its stack and the library code that starts it)
// is worth in time; the run driver sorts them before the pass.
inline constexpr int64_t sort_aside_from = 1 << 20;

// What the run driver gives as aids_from. The aids cost about 1.75 bytes
// per byte of the file besides a wider key table (suffix_keys); a pass over
// a 1 MB file is as fast without them, one over 4 MB a third slower.
inline constexpr int32_t search_aids_from = 1 << 20;

// How far the index of one file got. Every file that got its one-byte
// heads is announced by a "Sorting" line; one that got no more than the
// heads, or nothing though it was asked for, has a row of the shortfall
// table.
enum class file_indexed {
  not_asked,  // no index for this file in this mode, or no patch file
  nothing,    // asked for, but not even the one-byte heads could be had
  one_byte,   // heads and one-byte lists only
  complete,   // two-byte lists, or the sorted suffixes in their place
};

struct index_outcome {
  coding_mode mode = mode_auto;  // the mode to run with
  file_indexed old_file = file_indexed::not_asked;
  file_indexed patch_file = file_indexed::not_asked;
};

// Fills `index` (tables from seam_calloc) and returns the mode to run with
// and how far each file got. A patch file shorter than its 12-byte header is
// not asked for.
// The two-byte table carries the length of each of its lists after its heads.
// For every mode but 3 a file's sorted suffixes take the place of its nodes
// and lists (the one-byte heads stay, empty); the lists are built only when
// the memory for the suffixes cannot be had, and the lines printed are the
// same either way. The suffixes are sorted on a thread of their own after
// build_index returns (match/suffix_sorting); the old file's, when it gets
// a gram table, only once the passes give that up (match/gram_table).
index_outcome build_index(const index_input& in, position_index& index);

// Gives the index what its passes share while the old file's suffixes are
// sorted (match/gram_table): the count of passes that walk meanwhile, and
// with `grams` a gram table, to be built when first asked for. build_index
// does for a table sorted aside, with grams for an old file of at least
// index_input::grams_from bytes, whose sort then waits for it to be given
// up.
// Without the memory for it, nothing.
void share_gram_table(position_index& index, bool grams = true);

// Waits until the suffixes are sorted (or could not be), the gram table
// given up first; for tests and benches, which want to know which search
// they measure.
void wait_for_suffixes(position_index& index);

// The one way the tables of an index are released; leaves it empty. Sorting
// still under way is stopped first.
void release_index(position_index& index);
