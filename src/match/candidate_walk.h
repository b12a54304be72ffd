// The walk that both list finders share. Candidates are the positions of one
// file where at least three bytes agree with the new file at its position;
// the walk offers them to a selection in ascending order, exactly as a walk
// of the file's position list would, but leaves out every candidate that
// provably cannot change the selection's outcome:
// - a candidate whose length cannot beat the best gain plus the least cost
//   at its position, or cannot reach the selection's floor, is not measured;
// - the others are found through the rarest two-byte key of the bytes they
//   must share: by its list when list lengths are known, otherwise by
//   scanning the file for it (a one-byte list holds the same positions in
//   the same order, so it is not walked);
// - each stretch of equal position cost is searched with the bytes that its
//   own cost requires;
// - inside a run of one byte value the lengths follow from the run lengths,
//   so only the first candidate of each stretch of equal cost is offered.
#pragma once
#include <cstdint>

#include "match/coding_pass.h"
#include "match/copy_cost.h"
#include "match/match.h"
#include "match/position_index.h"

struct file_view {
  const uint8_t* data = nullptr;  // one readable byte past the data
  int32_t size = 0;
  int32_t base = 0;  // combined address of data[0]
  const list_node* nodes = nullptr;
  int32_t node_start = 0;  // position that nodes[0] describes
  const list_head* lists2 = nullptr;
  const uint32_t* counts2 = nullptr;
  const list_head* lists1 = nullptr;  // tells only that the file has lists
  // How often each byte value occurs in data[0, size), counted once for
  // the run; null when not (yet) counted, and the walk counts them itself.
  const uint32_t* byte_counts = nullptr;
};

struct new_view {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t pos = 0;
};

struct selection {
  bool has = false;
  match best;
  int32_t gain = 0;  // best.length - best.cost
  // Candidates whose gain is below the floor cannot change the outcome. The
  // caller proves it; the walk only relies on it.
  int32_t floor = INT32_MIN;
  int32_t max_length = 0;       // the stop test: a best this long ends the walk
  int32_t min_length = 3;       // shorter candidates cannot matter
  int32_t known_position = -1;  // combined address of a candidate already measured
  int32_t known_length = 0;
};

// Walks the candidates p with lo <= p < hi. Returns true when the stop test
// ended the walk. `memo` carries stretches of the file known to lack a key
// from one search to the next, and may be null.
bool walk_candidates(const file_view& f, int32_t lo, int32_t hi, const new_view& nv,
                     const cost_model& cm, selection& sel, finder_memo* memo);

// The common length of the candidate at file position p (0 when p lies
// outside the file), at most max_length.
int32_t candidate_length(const file_view& f, int32_t p, const new_view& nv, int32_t max_length);
