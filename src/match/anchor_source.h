// Where the candidate walk finds its candidates: anchors, the positions r of
// the file that hold the two new bytes at `offset` (so the candidate is
// r - offset), in ascending order. The key is the rarest one that every
// candidate that matters must contain: followed through its two-byte list
// when the file has lists, otherwise found by scanning the file, with the
// finder memo remembering stretches that lack it from one search to the
// next.
#pragma once
#include <cstdint>

#include "match/candidate_judge.h"
#include "match/finder_memo.h"

enum class anchor_kind { two_byte_list, file_scan };

struct anchor_source {
  candidate_judge& judge;
  finder_memo* memo;  // may be null

  anchor_kind kind = anchor_kind::file_scan;
  int32_t offset = 0;  // of the key in the new data; candidates are anchor - offset
  uint8_t key_first = 0, key_second = 0;
  uint32_t link = no_node;   // a list's node at the anchor
  uint64_t list_length = 0;  // of the followed list (UINT64_MAX: unknown)
  int32_t anchor = -1;       // current anchor position, -1 at the end
  int32_t scan_end = 0;      // a scan ends here (exclusive)
  uint32_t choices = 0;      // counts the choices of a key, so the walk sees one

  // Picks the key for candidates from `from` on that need `need` bytes, and
  // puts the source on the first anchor of the stretch that ends at
  // `region_end`. False when no candidate there can have the key.
  bool choose(int32_t from, int64_t need, int32_t region_end);

  // Whether the key can serve a need: it must lie among the bytes that every
  // candidate that matters has in common with the new data.
  bool serves(int64_t need) const { return offset <= need - 2; }

  // After the best improved: the key no longer serves, or a much rarer one
  // now would.
  bool worth_rechoosing(int64_t need);

  // The next anchor.
  void advance() {
    if (kind == anchor_kind::file_scan) {
      anchor = first_pair(anchor + 1, scan_end);
    } else {
      link = judge.file.nodes[link - 1].next;
      anchor_from_link();
    }
  }

  // Moves to the first anchor at or after run_end - 1 once the run of the
  // key's byte that ends at run_end has been walked (the offset is 0 and the
  // run at least 2 long).
  void resume_after_run(int32_t run_end);

  // The pieces of choose, advance and worth_rechoosing.
  uint32_t key_at(int32_t k) const {
    return uint32_t(judge.new_bytes[k]) << 8 | judge.new_bytes[k + 1];
  }
  void anchor_from_link() { anchor = link ? judge.file.nodes[link - 1].position : -1; }
  int32_t anchor_bound(int32_t region_end) const;
  bool memo_holds(uint32_t key) const;
  int32_t first_pair(int32_t a, int32_t b);
  void locate(int32_t from, int32_t bound);
  int32_t rarest_offset(int64_t need, uint64_t& best_count);
  int32_t scan_offset(int64_t need);
  const uint32_t* byte_counts();
  int32_t remembered_offset(int64_t need, int32_t from, int32_t region_end) const;
  bool remembered(int32_t k) const;
};
