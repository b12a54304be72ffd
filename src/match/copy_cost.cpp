/*
 * Estimates what a copy command costs in bytes, so the finders can weigh a candidate's length
 * against it. For the old file and mode 3 the cost is a length part plus a position part; for the
 * patch file it is a start value less discounts for nearness and shortness. Position parts depend
 * on the distance from the cursor or on the absolute position, so next_position_class must list
 * every threshold tested here, or searches that judge a stretch by its first position would go
 * wrong.
 */
#include "match/copy_cost.h"

#include "format/stream_layout.h"

using namespace stream_layout;

namespace {

// Whether d = P - cursor lies in [lo, hi), computed without overflow.
bool within(int64_t d, int64_t lo, int64_t hi) { return d >= lo && d < hi; }

// The tests run from cheapest to dearest and the first that holds decides, so a position just
// ahead of the cursor takes the short form even where a wider range also covers it.
int32_t old_position_part(cost_kind kind, int64_t d, int32_t position) {
  switch (kind) {
    case cost_kind::old1:
    case cost_kind::old4: {
      int64_t near_end = kind == cost_kind::old1 ? type1_short_end : type4_short_end;
      if (within(d, 0, near_end)) return 1;
      if (within(d, relative_low, relative_end)) return 3;
      return position <= absolute24_max ? 4 : 5;
    }
    case cost_kind::old2:
      if (within(d, relative_low, int64_t(type2_near_max) + 1)) return 2;
      return position <= type2_far_max ? 3 : 4;
    default:  // mode3
      return within(d, 0, type3_short_end) ? 1 : 3;
  }
}

// A change to these limits, or to those in patch_short_discount, has to be matched in
// length_class_starts, which cursor_copy relies on to find the best length.
int32_t length_part(cost_kind kind, int32_t length) {
  switch (kind) {
    case cost_kind::old1:
    case cost_kind::mode3:
      return length <= short_value_max ? 1 : length <= long16_value_max ? 3 : 6;
    case cost_kind::old4:
      return length <= type4_short_value_max ? 1 : length <= long16_value_max ? 3 : 6;
    default:  // old2
      return length < type2_short_value_end ? 1 : 2;
  }
}

bool is_patch(cost_kind kind) {
  return kind == cost_kind::patch1 || kind == cost_kind::patch2 || kind == cost_kind::patch4;
}

// Patch-file model: start value less 2 when near; the short discount apart.
int32_t patch_base(cost_kind kind, int64_t d, int32_t position) {
  int32_t start;
  if (kind == cost_kind::patch1)
    start = position > 0x3FFFFF ? 7 : 6;
  else if (kind == cost_kind::patch2)
    start = position > 0x3FFFFF ? 9 : 5;
  else
    start = 7;
  // The range is half open: a distance of -0x4000 is near, 0x4000 is not.
  return within(d, -0x4000, 0x4000) ? start - 2 : start;
}

int32_t patch_short_discount(cost_kind kind, int32_t length) {
  if (kind == cost_kind::patch1) return length < 0x80 ? 2 : 0;
  if (kind == cost_kind::patch2) return length < 0x40 ? 1 : 0;
  return length < 0x40 ? 2 : 0;
}

}  // namespace

cost_kind old_cost_kind(int32_t type) {
  return type == 2 ? cost_kind::old2 : type == 4 ? cost_kind::old4 : cost_kind::old1;
}

cost_kind patch_cost_kind(int32_t type) {
  return type == 2 ? cost_kind::patch2 : type == 4 ? cost_kind::patch4 : cost_kind::patch1;
}

int32_t copy_cost(const cost_model& m, int32_t length, int32_t position) {
  int64_t d = int64_t(position) - m.cursor;
  if (is_patch(m.kind))
    return patch_base(m.kind, d, position) - patch_short_discount(m.kind, length);
  return length_part(m.kind, length) + old_position_part(m.kind, d, position);
}

// Length 3, the shortest copy the finders accept, earns every short discount, and the old-file
// length part is then 1, its minimum.
int32_t least_cost_at(const cost_model& m, int32_t position) {
  int64_t d = int64_t(position) - m.cursor;
  if (is_patch(m.kind)) return patch_base(m.kind, d, position) - patch_short_discount(m.kind, 3);
  return 1 + old_position_part(m.kind, d, position);
}

int32_t least_cost(cost_kind kind) {
  switch (kind) {
    case cost_kind::old2: return 3;
    case cost_kind::patch4: return 3;
    default: return 2;
  }
}

// Sums of the largest parts: old1 gives 6 + 5 = 11, old2 gives 2 + 4 = 6. The search derives its
// safe floor from this, so too low a value could prune the right answer.
int32_t most_cost(cost_kind kind) {
  switch (kind) {
    case cost_kind::old1:
    case cost_kind::old4: return 11;
    case cost_kind::old2: return 6;
    case cost_kind::patch2: return 9;
    case cost_kind::mode3: return 9;
    default: return 7;
  }
}

// Edges come in no sure order, so the nearest one above p is picked; past the last, INT64_MAX is
// returned and callers clamp it to the file size. For patch1 with cursor 0x1000 and p 0x2000, the
// edges are -0x3000, 0x5000 and 0x400000, giving 0x5000.
int64_t next_position_class(const cost_model& m, int64_t p) {
  const int64_t c = m.cursor;
  // Five edges make at most six stretches, which find_match keeps in arrays of eight.
  int64_t edges[5];
  int n = 0;
  switch (m.kind) {
    case cost_kind::old1:
    case cost_kind::old4:
      edges[n++] = c + relative_low;
      edges[n++] = c;
      edges[n++] = c + (m.kind == cost_kind::old1 ? type1_short_end : type4_short_end);
      edges[n++] = c + relative_end;
      edges[n++] = int64_t(absolute24_max) + 1;
      break;
    case cost_kind::old2:
      edges[n++] = c + relative_low;
      edges[n++] = c + type2_near_max + 1;
      edges[n++] = int64_t(type2_far_max) + 1;
      break;
    case cost_kind::mode3:
      edges[n++] = c;
      edges[n++] = c + type3_short_end;
      break;
    default:  // the patch-file model
      edges[n++] = c - 0x4000;
      edges[n++] = c + 0x4000;
      edges[n++] = 0x400000;
      break;
  }
  int64_t next = INT64_MAX;
  for (int i = 0; i < n; ++i)
    if (edges[i] > p && edges[i] < next) next = edges[i];
  return next;
}
