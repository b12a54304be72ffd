// Inputs for finder tests: generated files of several kinds, edited copies
// of them, buffers laid out as the run driver lays them (one zero byte past
// the data), and indexes built without console output.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "run_state/coding_pass.h"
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
  loaded_files() = default;
  loaded_files(const loaded_files&) = delete;
  loaded_files& operator=(const loaded_files&) = delete;
  ~loaded_files();
  pass_input input() const;
};

enum class lists_kind { none, one_byte, two_byte };

// Loads the files and builds the index of the given kind for `mode` with
// build_index, its console output discarded. one_byte makes the allocation
// of the two-byte tables fail (for the patch file as well).
void load_files(loaded_files& f, const bytes& old_data, const bytes& new_data,
                const bytes& patch_data, lists_kind lists, int32_t mode = 1);

void release_index(position_index& index);

// Bytes from 0x80 up: never three in a row agree with ASCII new data.
bytes filler(size_t size, uint32_t seed = 1);
// Writes the characters of `s` into `b` from `at` on.
void put(bytes& b, size_t at, const std::string& s);
bytes text(const std::string& s);

// The two files alone, without a patch file or an index.
pass_input inputs(const bytes& old_file, const bytes& new_file);
