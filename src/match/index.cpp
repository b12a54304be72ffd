#include "match/index.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/seams.h"
#include "match/block_table.h"
#include "match/gram_filter.h"
#include "match/gram_table.h"
#include "match/suffix_array.h"
#include "match/suffix_keys.h"
#include "match/suffix_sorting.h"

void list_append(list_head& head, list_node* nodes, uint32_t link) {
  if (head.first == no_node) {
    head.first = link;
  } else {
    nodes[head.last - 1].next = link;
  }
  head.last = link;
}

namespace {

struct file_lists {
  list_node* nodes = nullptr;
  list_head* lists = nullptr;
  list_head* lists2 = nullptr;
  const uint32_t* counts2 = nullptr;
  suffix_table suffixes;
  suffix_job job;  // its table still to be named
};

// The heads of the two-byte lists followed by one 32-bit count per list, in
// a single zero-filled block so that it stands or falls with the heads.
list_head* allocate_lists2() {
  static_assert(sizeof(list_head) == 2 * sizeof(uint32_t));
  return static_cast<list_head*>(seam_calloc(two_byte_keys + two_byte_keys / 2, sizeof(list_head)));
}

// The memory for sorting the suffixes of data[first, first + count): the
// table and the working space; with `aids` also the common lengths and the
// filters, and keys as wide as the count asks for, else the narrowest (those
// of an empty table); with `blocks`, for a table sorted beside the passes,
// the block table too. Silent: without it the lists are built.
bool reserve_suffixes(const uint8_t* data, int32_t first, int32_t count, bool aids, bool blocks,
                      suffix_table& t, suffix_job& job) {
  const int32_t key_bits = aids ? suffix_key_bits(count) : suffix_key_bits(0);
  const int32_t block_bits = blocks ? block_table_bits(count) : 0;
  const size_t key_ints = size_t(count) + suffix_key_entries(key_bits);
  const size_t ints = key_ints + block_table_entries(block_bits, count);
  const size_t grams_at = (ints * sizeof(int32_t) + (aids ? size_t(count) : 0) + 7) / 8 * 8;
  const int32_t gram_bits = gram_filter_bits(count);
  const size_t grams_size = aids ? 2 * gram_filter_size(gram_bits) : 0;
  int32_t* block = static_cast<int32_t*>(seam_malloc(grams_at + grams_size));
  if (!block) return false;
  job.workspace_size = suffix_workspace_size(count);
  job.workspace = seam_malloc(job.workspace_size);
  if (!job.workspace) {
    std::free(block);
    return false;
  }
  t.sorted = block;
  t.count = count;
  t.key_bits = key_bits;
  t.key_start = block + count;
  place_block_table(t.blocks, block + key_ints, block_bits);
  if (aids) {
    t.common = reinterpret_cast<uint8_t*>(block + ints);
    for (int32_t k = 0; k < 2; ++k)
      t.grams[k] = reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(block) + grams_at +
                                               size_t(k) * gram_filter_size(gram_bits));
    t.gram_bits = gram_bits;
  }
  job.data = data;
  job.first = first;
  return true;
}

// How far the tables of one file got.
file_indexed indexed(const file_lists& f) {
  if (!f.lists) return file_indexed::nothing;
  if (!f.lists2 && !f.suffixes.sorted) return file_indexed::one_byte;
  return file_indexed::complete;
}

// Steps 1 to 5 of one file: tables, then the lists. The byte at
// data[first + count] is the one after the file's data. With `suffixes`
// the sorted suffixes take the place of the nodes and the lists, which then
// stay empty; only when their memory cannot be had are the lists built, the
// two-byte table asked for before the nodes, and without the nodes the
// heads are given back too, so the file has no index at all.
file_lists build_file_lists(const uint8_t* data, int32_t first, int32_t count, bool suffixes,
                            int32_t aids_from, bool aside, bool fill = true) {
  file_lists f;
  f.lists = static_cast<list_head*>(seam_calloc(one_byte_keys, sizeof(list_head)));
  if (!f.lists) return f;
  if (suffixes &&
      reserve_suffixes(data, first, count, count >= aids_from, aside, f.suffixes, f.job))
    return f;
  f.lists2 = allocate_lists2();
  f.nodes = static_cast<list_node*>(seam_calloc(size_t(count), sizeof(list_node)));
  if (!f.nodes) {
    std::free(f.lists);
    std::free(f.lists2);
    f.lists = nullptr;
    f.lists2 = nullptr;
    return f;
  }
  if (!fill) return f;
  if (f.lists2) {
    uint32_t* counts = reinterpret_cast<uint32_t*>(f.lists2 + two_byte_keys);
    f.counts2 = counts;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* b = data + first + i;
      uint32_t key = uint32_t(b[0]) << 8 | b[1];
      f.nodes[i].position = first + i;
      list_append(f.lists2[key], f.nodes, uint32_t(i) + 1);
      ++counts[key];
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      f.nodes[i].position = first + i;
      list_append(f.lists[data[first + i]], f.nodes, uint32_t(i) + 1);
    }
  }
  return f;
}

void give_back(file_lists& f) {
  std::free(f.nodes);
  std::free(f.lists);
  std::free(f.lists2);
  f = file_lists{};
}

}  // namespace

void wait_for_suffixes(position_index& index) {
  if (index.old_grams && sort_gated(*index.old_grams)) open_sort_gate(*index.old_grams);
  finish_sorting(index.sorting, false);
  index.sorting = nullptr;
}

void share_gram_table(position_index& index, bool grams) {
  if (!index.old_grams) {
    void* memory = seam_malloc(sizeof(shared_gram_table));
    if (!memory) return;
    index.old_grams = new (memory) shared_gram_table;
  }
  if (index.old_grams->state.load() != 1) index.old_grams->state = grams ? 0 : 2;
}

namespace {

void drop_gram_table(position_index& index) {
  if (!index.old_grams) return;
  free_gram_table(index.old_grams->table);
  index.old_grams->~shared_gram_table();
  std::free(index.old_grams);
  index.old_grams = nullptr;
}

}  // namespace

void release_index(position_index& index) {
  finish_sorting(index.sorting, true);
  drop_gram_table(index);
  std::free(index.old_nodes);
  std::free(index.old_lists);
  std::free(index.old_lists2);
  std::free(index.patch_nodes);
  std::free(index.patch_lists);
  std::free(index.patch_lists2);
  std::free(index.old_suffixes.sorted);
  std::free(index.patch_suffixes.sorted);
  index = position_index{};
}

index_outcome build_index(const index_input& in, position_index& index) {
  index_outcome outcome;
  outcome.mode = in.mode;
  if (in.mode == mode_quick || (in.mode == mode_3 && in.old_size > mode3_index_limit))
    return outcome;

  // Only the finder of MODE 1, 2 and 4 searches sorted suffixes; MODE 3
  // walks lists (and AUTO's MODE 3 passes do without).
  const bool fill = in.mode != mode_3 || in.lists_walked;
  file_lists old_file = build_file_lists(in.old_data, 0, in.old_size, in.mode != mode_3,
                                         in.aids_from, in.sort_aside, fill);
  const file_indexed old_indexed = indexed(old_file);
  if (!fill) give_back(old_file);
  index.old_nodes = old_file.nodes;
  index.old_lists = old_file.lists;
  index.old_lists2 = old_file.lists2;
  index.old_counts2 = old_file.counts2;
  index.old_suffixes = old_file.suffixes;
  outcome.old_file = old_indexed;
  if (outcome.old_file == file_indexed::nothing) outcome.mode = mode_3;

  suffix_job patch_file_job;
  if (in.patch_size >= patch_header_size && in.patch_data) {
    file_lists patch =
        build_file_lists(in.patch_data, patch_header_size, in.patch_size - patch_header_size,
                         outcome.mode != mode_3, in.aids_from, in.sort_aside, fill);
    outcome.patch_file = indexed(patch);
    if (!fill) give_back(patch);
    index.patch_nodes = patch.nodes;
    index.patch_lists = patch.lists;
    index.patch_lists2 = patch.lists2;
    index.patch_counts2 = patch.counts2;
    index.patch_suffixes = patch.suffixes;
    patch_file_job = patch.job;
  }
  if (old_file.job.workspace) old_file.job.table = &index.old_suffixes;
  if (patch_file_job.workspace) patch_file_job.table = &index.patch_suffixes;
  // The old file's sort waits while the passes have its gram table.
  const bool grams = in.sort_aside && old_file.job.table && in.old_size >= in.grams_from;
  if (grams) {
    share_gram_table(index);
    if (index.old_grams) {
      index.old_grams->sort_gate = false;
      old_file.job.gate = &index.old_grams->sort_gate;
    }
  }
  if (old_file.job.table || patch_file_job.table)
    index.sorting = start_sorting(old_file.job, patch_file_job, in.sort_aside, in.hold);
  // Only a table sorted aside is waited for.
  if (index.sorting && old_file.job.table)
    share_gram_table(index, grams);
  else
    drop_gram_table(index);
  return outcome;
}
