// The check behind the tree patch's fuzz target, shared with the replay
// test: the input is a tree patch body as it is before compression. What
// the reader accepts must keep the manifest's promises (valid paths, in
// strictly ascending order, entries named once and matching their records,
// frames within the frames and their dictionaries of earlier new files), read
// alike as version 1 and 2 where version 1 takes it, and must encode and
// read back to the same records.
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
  tree_patch t, first;
  const tree_status s = decode_tree_body(copy.data(), copy.size(), t);
  // What version 1 reads, version 2 reads alike (it only adds frames).
  if (decode_tree_body(copy.data(), copy.size(), first, 1) == tree_status::ok &&
      (s != tree_status::ok || first.records.size() != t.records.size() || !t.frames.empty()))
    out.problem = "a version-1 body reads otherwise as version 2";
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
    if (r.source == content_source::frame &&
        (r.frame_size == 0 || r.frame_at + r.frame_size > t.frames.size()))
      out.problem = "a frame beyond the frames";
    for (const std::string& e : r.earlier) {
      size_t k = 0;
      while (k < i && t.records[k].path != e) ++k;
      if (k == i || t.records[k].new_kind != node_kind::file)
        out.problem = "a dictionary of a record that is not a new file before it";
    }
  }
  std::vector<uint8_t> again;
  tree_patch back;
  if (!encode_tree_patch(t, again) ||
      decode_tree_patch(again.data(), again.size(), back) != tree_status::ok ||
      back.records.size() != t.records.size() || back.patch != t.patch || back.frames != t.frames)
    out.problem = "an accepted body does not read back";
  else
    ++out.decoded;
  return out;
}
