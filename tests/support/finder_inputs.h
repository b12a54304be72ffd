// Inputs for finder tests: generated files of several kinds, edited copies
// of them, buffers laid out as the run driver lays them (one zero byte past
// the data), and indexes built without console output.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "match/coding_pass.h"
#include "match/index.h"
#include "support/files.h"

enum class data_kind { random, text, runs, executable, repeats };

bytes make_data(data_kind kind, int32_t size, std::mt19937& rng);
// A copy with insertions, deletions, substitutions and moved blocks; about
// one edit per `spacing` bytes.
bytes edit_data(const bytes& base, int32_t spacing, std::mt19937& rng);
// A patch file image: its 12-byte header and then pieces of `source`.
bytes make_patch_image(const bytes& source, int32_t size, std::mt19937& rng);

struct loaded_files {
  bytes old_buf, new_buf, patch_buf;  // each one byte longer than its file
  int32_t old_size = 0, new_size = 0, patch_size = 0;
  position_index index;
  position_index lists;  // two-byte lists for the plain walks when `index` has none
  mutable position_index reference_view;      // what of `lists` the plain walks see
  std::vector<int32_t> old_keys, patch_keys;  // wide keys in place of the index's own
  loaded_files() = default;
  loaded_files(const loaded_files&) = delete;
  loaded_files& operator=(const loaded_files&) = delete;
  ~loaded_files();
  pass_input input() const;
  // The same files with an index of lists, as the plain walks read them.
  pass_input reference_input() const;
};

// suffixes: the index of MODE 1, 2 and 4 (sorted suffixes, empty lists);
// suffixes_without_common: the same as searched before the common lengths
// of neighbours are filled; suffixes_wide_keys: the same with the widest
// keys, as large files have them; suffixes_small: the same as a small file
// has it in a run, with the narrowest keys and neither common lengths nor
// string filters; suffixes_blocks: only the block table, as searched while
// the suffixes are sorted; suffixes_grams: only the gram table, which the
// first search builds; suffixes_interim: both, as a run searches while the
// suffixes are sorted; suffixes_sorting: the same while its
// threads still sort and fill it, as a pass meets it; suffixes_gated: the
// same with a gram table that the old file's sort waits for, as a large
// old file has it; the list kinds: the
// index without sorted
// suffixes, as MODE 3 builds it and as the other modes do when the suffixes
// cannot be had.
enum class lists_kind {
  none,
  one_byte,
  two_byte,
  suffixes,
  suffixes_without_common,
  suffixes_wide_keys,
  suffixes_small,
  suffixes_blocks,
  suffixes_grams,
  suffixes_interim,
  suffixes_sorting,
  suffixes_gated
};

inline bool sorted_suffixes(lists_kind k) {
  return k == lists_kind::suffixes || k == lists_kind::suffixes_without_common ||
         k == lists_kind::suffixes_wide_keys || k == lists_kind::suffixes_small ||
         k == lists_kind::suffixes_blocks || k == lists_kind::suffixes_grams ||
         k == lists_kind::suffixes_interim || k == lists_kind::suffixes_sorting ||
         k == lists_kind::suffixes_gated;
}

// Loads the files and builds the index of the given kind with build_index,
// its console output discarded (`mode` only tells 3 from the others for
// the list kinds, which need files of at most 2 MiB). one_byte makes the
// allocation of the two-byte tables fail (for the patch file as well).
// Beside sorted suffixes the two-byte lists are built too, for the plain
// walks.
void load_files(loaded_files& f, const bytes& old_data, const bytes& new_data,
                const bytes& patch_data, lists_kind lists, int32_t mode = 1);

// Bytes from 0x80 up: never three in a row agree with ASCII new data.
bytes filler(size_t size, uint32_t seed = 1);
// Writes the characters of `s` into `b` from `at` on.
void put(bytes& b, size_t at, const std::string& s);
bytes text(const std::string& s);

// The two files alone, without a patch file or an index.
pass_input inputs(const bytes& old_file, const bytes& new_file);
