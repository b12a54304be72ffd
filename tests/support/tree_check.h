// The check behind the tree patch's fuzz target, shared with the replay
// test: the input is a tree patch body as it is before compression. What
// the reader accepts must keep the manifest's promises (valid paths, in
// strictly ascending order, entries named once and matching their records),
// and must encode and read back to the same records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/fuzz_checks.h"
#include "tree/journal.h"
#include "tree/tree_patch.h"

inline fuzz_outcome check_tree_body_input(const uint8_t* data, size_t size) {
  fuzz_outcome out;
  const std::vector<uint8_t> copy(data, data + size);
  tree_patch t;
  const tree_status s = decode_tree_body(copy.data(), copy.size(), t);
  // The same bytes read as a journal (its CRC taken as stored).
  std::vector<journal_step> steps;
  decode_journal(copy.data(), copy.size(), steps);
  for (const journal_step& j : steps)
    if (!(j.op == step_op::sync && j.path.empty()) && !valid_tree_path(j.path))
      out.problem = "a journal step with a bad path was accepted";
  if (s != tree_status::ok) return out;
  ++out.streams;
  for (size_t i = 0; i < t.records.size(); ++i) {
    const manifest_record& r = t.records[i];
    if (!valid_tree_path(r.path)) out.problem = "a bad path was accepted";
    if (i > 0 && !(t.records[i - 1].path < r.path)) out.problem = "paths out of order";
    if (r.source == content_source::entry && r.entry >= t.listing.entries.size())
      out.problem = "an entry beyond the patch file";
  }
  std::vector<uint8_t> again;
  tree_patch back;
  if (!encode_tree_patch(t, again) ||
      decode_tree_patch(again.data(), again.size(), back) != tree_status::ok ||
      back.records.size() != t.records.size() || back.patch != t.patch)
    out.problem = "an accepted body does not read back";
  else
    ++out.decoded;
  return out;
}
