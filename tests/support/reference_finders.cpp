/*
 * Looks for the best match at one position of the new data in three ways: by gain over the old and
 * patch lists, by gain inside a window around old_cursor, and by length alone just ahead of
 * old_cursor. A search first reuses pass.cache if it holds this new_pos, else extends candidates
 * byte by byte; the first two price them and let offer keep the highest gain. A find fills pass.m
 * and the cache, while a miss leaves both as they were. same_search sets two passes to the same
 * place and compares the shipped finder with the first way.
 */
#include "support/reference_finders.h"

#include "match/finders.h"

// Length and position are priced apart and added, and the first position test that fits decides.
// Type 1 with L = 0x80 and d = -1 costs 3 + 3 = 6. A distance of 0x100 costs 1 in the last branch
// but 3 for type 1.
int32_t reference_old_cost(int32_t type, int32_t L, int32_t P, int32_t cursor) {
  int32_t d = P - cursor;
  if (type == 1) {
    int32_t len = L <= 0x7F ? 1 : L <= 0xFFFF ? 3 : 6;
    int32_t pos = (0 <= d && d < 0xFD)           ? 1
                  : (-0x4000 <= d && d < 0xBFFF) ? 3
                  : P <= 0xFFFFFF                ? 4
                                                 : 5;
    return len + pos;
  }
  if (type == 2) {
    int32_t len = L < 0x40 ? 1 : 2;
    int32_t pos = (-0x4000 <= d && d <= 0x3FFF) ? 2 : P <= 0x7FFFFE ? 3 : 4;
    return len + pos;
  }
  int32_t len = L <= 0x3F ? 1 : L <= 0xFFFF ? 3 : 6;
  int32_t pos = (0 <= d && d < 0x1FD)          ? 1
                : (-0x4000 <= d && d < 0xBFFF) ? 3
                : P <= 0xFFFFFF                ? 4
                                               : 5;
  return len + pos;
}

// Starts from a price set by type and P, then takes off what nearness and a short length save.
// Type 1 with L = 0x7F, P = 0x1000 and d = 0 costs 6 - 2 - 2 = 2.
int32_t reference_patch_cost(int32_t type, int32_t L, int32_t P, int32_t cursor) {
  int32_t d = P - cursor;
  bool near = -0x4000 <= d && d <= 0x3FFF;
  int32_t cost;
  if (type == 1) {
    cost = P > 0x3FFFFF ? 7 : 6;
    if (near) cost -= 2;
    if (L < 0x80) cost -= 2;
  } else if (type == 2) {
    cost = P > 0x3FFFFF ? 9 : 5;
    if (near) cost -= 2;
    if (L < 0x40) cost -= 1;
  } else {
    cost = 7;
    if (near) cost -= 2;
    if (L < 0x40) cost -= 2;
  }
  return cost;
}

// Two position prices are enough because the mode 3 window keeps p close to the cursor. p = cursor
// + 0xFE costs 1, cursor + 0xFF costs 3.
int32_t reference_mode3_cost(int32_t L, int32_t p, int32_t cursor) {
  int32_t len = L < 0x80 ? 1 : L < 0x10000 ? 3 : 6;
  int32_t pos = (cursor <= p && p < cursor + 0xFF) ? 1 : 3;
  return len + pos;
}

namespace {

struct best_so_far {
  bool has = false;
  match m;
  int32_t gain() const { return m.length - m.cost; }
};

// The first candidate is taken at whatever gain, even a negative one. Later ones must gain
// strictly more, so the earlier of two equals stays and the order of the walk is part of the
// result.
bool offer(best_so_far& best, int32_t L, int32_t P, int32_t cost) {
  if (!best.has || L - cost > best.gain()) {
    best.has = true;
    best.m = match{L, P, cost};
    return true;
  }
  return false;
}

}  // namespace

bool reference_find_match(const pass_input& in, coding_pass& pass, int32_t type) {
  const int32_t M = type == 2 ? 0x3FFF : 0xFFFFFF;
  const int32_t np = pass.new_pos;
  best_so_far best;
  // The cached match keeps its stored cost; it is not priced again for the present old_cursor.
  if (pass.cache.new_pos == np) {
    best.has = true;
    best.m = pass.cache.m;
  } else {
    // Must come before the keys, which read two bytes at np.
    if (in.new_size - np < 3) return false;
    const uint8_t* nw = in.new_data;
    uint32_t k1 = nw[np];
    uint32_t k2 = k1 * 256 + nw[np + 1];
    const position_index& ix = *in.index;

    const list_head* head = ix.old_lists2  ? &ix.old_lists2[k2]
                            : ix.old_lists ? &ix.old_lists[k1]
                                           : nullptr;
    // The list's key already vouches for this many bytes, so comparing starts behind them.
    int32_t start = ix.old_lists2 ? 2 : 1;
    // Links are node indexes plus one, which leaves 0 to end a list.
    for (uint32_t link = head ? head->first : 0; link; link = ix.old_nodes[link - 1].next) {
      int32_t p = ix.old_nodes[link - 1].position;
      int32_t L = start;
      while (p + L < in.old_size && np + L < in.new_size && in.old_data[p + L] == nw[np + L]) {
        ++L;
        if (L == M) break;
      }
      if (L < 3) continue;
      offer(best, L, p, reference_old_cost(type, L, p, pass.old_cursor));
      // Tests the best, not this candidate: one of length M that lost on gain does not end the
      // walk.
      if (best.m.length == M) break;
    }

    if (ix.patch_lists2 || ix.patch_lists) {
      head = ix.patch_lists2 ? &ix.patch_lists2[k2] : &ix.patch_lists[k1];
      start = ix.patch_lists2 ? 2 : 1;
      for (uint32_t link = head->first; link; link = ix.patch_nodes[link - 1].next) {
        int32_t q = ix.patch_nodes[link - 1].position;
        int32_t L = start;
        while (q + L < in.patch_size && np + L < in.new_size &&
               in.patch_data[q + L] == nw[np + L]) {
          ++L;
          if (L == M) break;
        }
        if (L < 3) continue;
        // Patch positions are numbered on from the old data: with old_size 1000, q = 20 becomes
        // 1020.
        int32_t P = in.old_size + q;
        offer(best, L, P, reference_patch_cost(type, L, P, pass.old_cursor));
        if (best.m.length == M) break;
      }
    }
  }
  if (best.has && best.gain() >= pass.min_gain) {
    pass.cache.new_pos = np;
    pass.cache.m = best.m;
    pass.m = best.m;
    return true;
  }
  return false;
}

bool reference_find_match_mode3(const pass_input& in, coding_pass& pass) {
  const int32_t np = pass.new_pos;
  const int32_t cursor = pass.old_cursor;
  best_so_far best;
  if (pass.cache.new_pos == np) {
    best.has = true;
    best.m = pass.cache.m;
  } else {
    // The window runs from lo up to but not including hi. With old_size 100 and min_block 8, hi is
    // at most 92; a hi at or below lo leaves nothing to search.
    int32_t lo = cursor >= 0x4000 ? cursor - 0x4000 : 0;
    int32_t hi = cursor + 0xBFFF;
    if (in.old_size - pass.min_block < hi) hi = in.old_size - pass.min_block;
    const uint8_t* od = in.old_data;
    const uint8_t* nw = in.new_data;
    bool stop = false;
    // k comes in as the number of bytes known to agree, and the bounds are tested before either
    // byte is read.
    auto examine = [&](int32_t p, int32_t k) {
      for (;;) {
        if (k == 0xFFFFFF || p + k >= in.old_size || np + k >= in.new_size) break;
        if (od[p + k] != nw[np + k]) break;
        ++k;
      }
      if (k < 3) return;
      offer(best, k, p, reference_mode3_cost(k, p, cursor));
      if (best.m.length == 0xFFFFFF) stop = true;
    };
    const position_index* ix = in.index;
    if (ix && ix->old_lists2) {
      uint32_t key = uint32_t(nw[np]) * 256 + nw[np + 1];
      // Counts on ascending positions in the list: entries below lo are skipped, and the first at
      // or past hi ends the walk.
      uint32_t link = ix->old_lists2[key].first;
      while (link && ix->old_nodes[link - 1].position < lo) link = ix->old_nodes[link - 1].next;
      for (; link && !stop; link = ix->old_nodes[link - 1].next) {
        int32_t p = ix->old_nodes[link - 1].position;
        if (p >= hi) break;
        examine(p, 2);
      }
    } else if (ix && ix->old_lists) {
      uint32_t link = ix->old_lists[nw[np]].first;
      while (link && ix->old_nodes[link - 1].position < lo) link = ix->old_nodes[link - 1].next;
      for (; link && !stop; link = ix->old_nodes[link - 1].next) {
        int32_t p = ix->old_nodes[link - 1].position;
        if (p >= hi) break;
        examine(p, 1);
      }
    } else {
      int32_t p = lo;
      while (p < hi && !stop) {
        examine(p, 0);
        ++p;
        while (p < hi && od[p] != nw[np]) ++p;
      }
    }
  }
  // Candidates compete by gain, but the winner is accepted by its length.
  if (best.has && best.m.length >= pass.min_block) {
    pass.cache.new_pos = np;
    pass.cache.m = best.m;
    pass.m = best.m;
    return true;
  }
  return false;
}

bool reference_find_match_quick(const pass_input& in, coding_pass& pass) {
  match m;
  if (pass.cache.new_pos == pass.new_pos) {
    m = pass.cache.m;
  } else {
    int32_t hi = pass.old_cursor + 0xFE;
    if (in.old_size - pass.min_block - 3 < hi) hi = in.old_size - pass.min_block - 3;
    int32_t p = pass.old_cursor;
    while (p < hi) {
      int32_t k = 0;
      while (k < 0xFFFFFF && p + k < in.old_size && pass.new_pos + k < in.new_size &&
             in.old_data[p + k] == in.new_data[pass.new_pos + k])
        ++k;
      if (k > m.length) {
        m.length = k;
        m.position = p;
      }
      if (m.length == 0xFFFFFF) break;
      ++p;
      while (p < hi && in.old_data[p] != in.new_data[pass.new_pos]) ++p;
    }
  }
  // With min_block 131, a length of 126 misses its threshold of 127, 127 misses 128, and 128
  // passes. A min_block of 4 makes the threshold 0, hence the separate test for an empty match.
  const int32_t threshold = m.length < 127 ? pass.min_block - 4 : pass.min_block - 3;
  if (m.length < 1 || m.length < threshold) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

search_pair same_search(const pass_input& in, const pass_input& plain, coding_pass& shipped,
                        coding_pass& walked, int32_t type, int32_t new_pos, int32_t old_cursor) {
  shipped.new_pos = walked.new_pos = new_pos;
  shipped.old_cursor = walked.old_cursor = old_cursor;
  search_pair r;
  r.shipped = find_match(in, shipped, type);
  r.walked = reference_find_match(plain, walked, type);
  // When neither side found anything, the m of each pass may be left from an earlier search, so it
  // is not compared.
  r.same = r.shipped == r.walked && (!r.walked || (shipped.m.length == walked.m.length &&
                                                   shipped.m.position == walked.m.position &&
                                                   shipped.m.cost == walked.m.cost));
  return r;
}
