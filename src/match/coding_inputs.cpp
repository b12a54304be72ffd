#include "match/coding_inputs.h"

#include <cstring>

#include "format/command_bytes.h"

namespace {

int32_t patch_size_of(const coding_files& files) { return files.patch_data ? files.patch_size : 0; }

// Where the old file begins with the whole new file, the copies at the
// cursor answer the searches (match/cursor_copy) as long as they are
// shorter than the longest copy, else the block table answers the most;
// the sort may never be needed.
sorting_hold hold_for(coding_mode mode, const coding_files& files) {
  if (mode != mode_1 && mode != mode_2 && mode != mode_4) return sorting_hold::none;
  if (files.new_size < 3 || files.new_size > files.old_size ||
      std::memcmp(files.old_data, files.new_data, size_t(files.new_size)) != 0)
    return sorting_hold::none;
  return files.new_size <= max_run_length(stream_type_of(mode)) ? sorting_hold::all
                                                                : sorting_hold::sorters;
}

}  // namespace

index_input index_input_for(coding_mode mode, const coding_files& files) {
  index_input idx;
  idx.mode = mode;
  idx.old_data = files.old_data;
  idx.old_size = files.old_size;
  idx.patch_data = files.patch_data;
  idx.patch_size = patch_size_of(files);
  idx.sort_aside = int64_t(files.old_size) + idx.patch_size >= sort_aside_from;
  idx.lists_walked = mode != mode_3;
  if (idx.sort_aside) idx.hold = hold_for(mode, files);
  idx.aids_from = search_aids_from;
  return idx;
}

pass_input pass_input_for(const coding_files& files, const position_index* index) {
  pass_input in;
  in.old_data = files.old_data;
  in.old_size = files.old_size;
  in.new_data = files.new_data;
  in.new_size = files.new_size;
  in.patch_data = files.patch_data;
  in.patch_size = patch_size_of(files);
  in.index = index;
  return in;
}
