// Position lists over the old file and the existing patch file: for each file
// 256 one-byte heads, 65536 two-byte heads and one node per indexed byte.
// Links are 32-bit node numbers plus one, so 0 is the null link and a
// zero-filled table is a table of empty lists.
#pragma once
#include <cstdint>

inline constexpr uint32_t no_node = 0;

struct list_node {
  uint32_t next;     // link to the next node of the same list
  int32_t position;  // offset of the indexed byte within its own file
};

struct list_head {
  uint32_t first;
  uint32_t last;
};

// The blocks of one file's indexed bytes by their hash (match/block_table),
// which the finders search while the suffixes are still being sorted;
// nothing but `bits` may be read before `done` is seen set.
struct block_table {
  int32_t* heads = nullptr;      // 2^bits + 1 prefix counts of the hash values
  int32_t* positions = nullptr;  // file offsets of the blocks, ascending within each hash
  int32_t bits = 0;              // 0: no table
  bool done = false;             // set once, through std::atomic_ref
};

// The suffixes of one file's indexed bytes in sorted order, where the
// suffixes of each key (their first key_bits bits) begin among them
// (match/suffix_keys tells), and two aids to the search: one block,
// `sorted`, `key_start`, the block table, `common`, then `grams`.
// They may be sorted while passes run; nothing but `count` may be read
// before `done` is seen set, nor `common` before `common_done`
// (match/suffix_sorting tells).
struct suffix_table {
  int32_t* sorted = nullptr;  // file offsets; null when not built
  int32_t count = 0;          // indexed bytes: file size less the first offset
  int32_t key_bits = 16;
  int32_t* key_start = nullptr;      // 2^key_bits + 1 prefix counts of the keys
  int32_t short_keys[2] = {-1, -1};  // keys of the two- and one-byte suffixes, -1: none
  bool done = false;                 // set once, through std::atomic_ref
  // The filters of the strings that occur in the file, one for each of
  // match/gram_filter's lengths, complete with the table; null, as `common`
  // is, for a small file, whose search does without them.
  uint64_t* grams[2] = {nullptr, nullptr};
  int32_t gram_bits = 16;
  // common[i]: the bytes that suffix i shares with suffix i - 1, capped at
  // common_cap, which stands for that many or more; common[0] is 0.
  uint8_t* common = nullptr;
  bool common_done = false;  // set once, after `done`
  // Only for a table sorted beside the passes, in the same block.
  block_table blocks;
  // Set while a thread of its own sorts it, cleared once `done` is set or
  // the sorting was given up (cancelled, or short of working memory).
  bool pending = false;  // through std::atomic_ref
  // How often each byte value occurs in the whole file (the bytes before
  // the first indexed offset too), for the walk's choice of key; counted
  // once for the run, before the block table, and valid once `counted`.
  uint32_t byte_counts[256] = {};
  bool counted = false;  // set once, through std::atomic_ref
};

inline constexpr int32_t common_cap = 255;

struct suffix_sorting;     // the thread that sorts them (match/suffix_sorting)
struct shared_gram_table;  // searched while they are sorted (match/gram_table)

struct position_index {
  list_node* old_nodes = nullptr;    // node i describes old position i
  list_head* old_lists = nullptr;    // 256 heads
  list_head* old_lists2 = nullptr;   // 65536 heads
  list_node* patch_nodes = nullptr;  // node i describes patch offset 12 + i
  list_head* patch_lists = nullptr;
  list_head* patch_lists2 = nullptr;
  // Length of every two-byte list, kept in the same allocation as its heads
  // (null when that table is absent or was filled by other means).
  const uint32_t* old_counts2 = nullptr;
  const uint32_t* patch_counts2 = nullptr;
  // Built besides the lists for the finder of MODE 1, 2 and 4; absent when
  // their memory could not be had, which costs only speed.
  suffix_table old_suffixes;
  suffix_table patch_suffixes;
  suffix_sorting* sorting = nullptr;
  // The old file's gram table, built by the first search that needs it
  // while old_suffixes are sorted; null when the index has none.
  shared_gram_table* old_grams = nullptr;
};

// The node a link names; the link must not be null.
inline const list_node& node_at(const list_node* nodes, uint32_t link) { return nodes[link - 1]; }
