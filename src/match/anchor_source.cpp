#include "match/anchor_source.h"

#include <algorithm>

#include "match/byte_scan.h"

namespace {

// Offsets whose keys are weighed when choosing the list to follow.
constexpr int32_t anchor_span = 32;
// Beyond them, this many offsets spread up to the last one are weighed too.
constexpr int32_t far_offsets = 256;
// A shorter list is taken up mid-region only when it is this much shorter.
constexpr uint64_t reanchor_ratio = 8;
// Lists this short are followed from their head to reach a position; longer
// ones are entered by scanning the file, in chunks, and lists of moderate
// length are followed after all when a chunk found nothing.
constexpr uint64_t short_list = 32;
constexpr int32_t scan_chunk = 65536;
constexpr uint64_t walk_instead = 4096;
// Stretches shorter than this are not worth remembering.
constexpr int32_t memo_min = 256;

}  // namespace

// Anchor positions lie below the candidate bound plus the offset, and below
// the last byte of the file (the pair must lie inside it).
int32_t anchor_source::anchor_bound(int32_t region_end) const {
  return int32_t(std::min<int64_t>(int64_t(region_end) + offset, int64_t(judge.file.size) - 1));
}

bool anchor_source::memo_holds(uint32_t key) const {
  return memo && memo->data == judge.file.data && memo->size == judge.file.size && memo->key == key;
}

// find_pair for the current key over [a, b), skipping what the memo knows
// to lack it and telling the memo what this scan finds lacking.
int32_t anchor_source::first_pair(int32_t a, int32_t b) {
  if (a >= b) return -1;
  const uint8_t* data = judge.file.data;
  const uint32_t key = uint32_t(key_first) << 8 | key_second;
  if (memo_holds(key) && a >= memo->from && a <= memo->to) {
    if (b <= memo->to) return -1;
    int32_t r = find_pair(data, memo->to, b, key_first, key_second);
    memo->to = r < 0 ? b : r;
    return r;
  }
  if (memo_holds(key) && a < memo->from && b >= memo->from) {
    int32_t r = find_pair(data, a, memo->from, key_first, key_second);
    if (r >= 0) return r;
    memo->from = a;
    if (b <= memo->to) return -1;
    r = find_pair(data, memo->to, b, key_first, key_second);
    memo->to = r < 0 ? b : r;
    return r;
  }
  int32_t r = find_pair(data, a, b, key_first, key_second);
  int32_t lacking_to = r < 0 ? b : r;
  if (memo && lacking_to - a >= memo_min) {
    memo->data = data;
    memo->size = judge.file.size;
    memo->key = key;
    memo->from = a;
    memo->to = lacking_to;
  }
  return r;
}

// Puts a list source on its first node at or after `from` and below
// `bound`, or at the end. Each node describes its own position, so the
// first position there with the key, found by scanning, is that node; only
// short lists are followed from their head instead.
void anchor_source::locate(int32_t from, int32_t bound) {
  const file_view& f = judge.file;
  link = f.lists2[key_at(offset)].first;
  anchor_from_link();
  if (anchor < 0 || anchor >= from) return;
  if (list_length > short_list) {
    int32_t r = -1;
    int32_t at = from;
    while (at < bound && r < 0) {
      int32_t stop = int32_t(std::min<int64_t>(bound, int64_t(at) + scan_chunk));
      r = first_pair(at, stop);
      at = stop;
      if (r < 0 && at < bound && list_length <= walk_instead) break;
    }
    if (r >= 0 || at >= bound) {
      // Nothing below the bound means nothing in the region.
      link = r >= 0 ? uint32_t(r - f.node_start) + 1 : no_node;
      anchor_from_link();
      return;
    }
  }
  while (anchor >= 0 && anchor < from) advance();
}

// The offset with the shortest list among the keys that every candidate
// of at least `need` bytes contains.
int32_t anchor_source::rarest_offset(int64_t need, uint64_t& best_count) {
  const uint32_t* counts2 = judge.file.counts2;
  const int32_t last = int32_t(need - 2);
  int32_t best = 0;
  best_count = counts2[key_at(0)];
  auto weigh = [&](int32_t k) {
    uint64_t c = counts2[key_at(k)];
    if (c < best_count) {
      best_count = c;
      best = k;
    }
  };
  const int32_t span_end = std::min(last, anchor_span - 1);
  for (int32_t k = 1; k <= span_end && best_count > 0; ++k) weigh(k);
  if (last > span_end && best_count > 0) {
    weigh(last);
    const int32_t stride = std::max(1, (last - span_end) / far_offsets);
    for (int32_t k = span_end + stride; k < last && best_count > 0; k += stride) weigh(k);
    if (judge.new_bytes[0] == judge.new_bytes[1]) {
      int32_t run = judge.new_run.length(last + 1);
      if (run - 1 <= last && run - 1 > span_end) weigh(run - 1);
    }
  }
  return best;
}

// Offset for a scan without list lengths. A leading run that the needed
// bytes go beyond is stepped over, so that its key is not the run's own;
// otherwise the furthest offset whose key is no run key, so that later
// positions of a literal stretch still share it and its memo.
int32_t anchor_source::scan_offset(int64_t need) {
  const uint8_t* nd = judge.new_bytes;
  if (nd[0] == nd[1]) {
    int32_t run = judge.new_run.length(int32_t(std::min<int64_t>(need, judge.new_left)));
    return run - 1 <= need - 2 ? run - 1 : 0;
  }
  const uint32_t* counts = byte_counts();
  if (!counts) return 0;
  // The key whose bytes are rarest in the file, the furthest of equals.
  const int32_t last = int32_t(std::min<int64_t>(need - 2, anchor_span - 1));
  int32_t best = 0;
  uint64_t best_weight = UINT64_MAX;
  for (int32_t k = 0; k <= last; ++k) {
    uint64_t w = uint64_t(counts[nd[k]]) * counts[nd[k + 1]];
    if (w <= best_weight) {
      best_weight = w;
      best = k;
    }
  }
  return best;
}

// The byte counts of this file: those counted for the run, else counted
// once per pass for the first file that needs them; null for any other.
const uint32_t* anchor_source::byte_counts() {
  const file_view& f = judge.file;
  if (f.byte_counts) return f.byte_counts;
  if (!memo) return nullptr;
  if (!memo->counted) {
    memo->counted = f.data;
    memo->counted_size = f.size;
    for (int32_t i = 0; i < f.size; ++i) ++memo->byte_counts[f.data[i]];
  }
  return memo->counted == f.data && memo->counted_size == f.size ? memo->byte_counts : nullptr;
}

// An offset whose key the memo knows to be missing from most of the
// stretch to search, or -1.
int32_t anchor_source::remembered_offset(int64_t need, int32_t from, int32_t region_end) const {
  const file_view& f = judge.file;
  if (!memo || memo->data != f.data || memo->size != f.size) return -1;
  const int32_t last = int32_t(std::min<int64_t>(need - 2, anchor_span - 1));
  for (int32_t k = 0; k <= last; ++k) {
    if (key_at(k) != memo->key) continue;
    int64_t a = int64_t(from) + k;
    int64_t b = std::min<int64_t>(int64_t(region_end) + k, int64_t(f.size) - 1);
    if (a + memo_min >= memo->from && a <= memo->to && b - memo->to < memo_min) return k;
  }
  return -1;
}

bool anchor_source::remembered(int32_t k) const { return memo_holds(key_at(k)); }

bool anchor_source::choose(int32_t from, int64_t need, int32_t region_end) {
  const file_view& f = judge.file;
  const uint8_t* nd = judge.new_bytes;
  ++choices;
  if (int32_t k = remembered_offset(need, from, region_end); k >= 0) {
    offset = k;
    key_first = nd[k];
    key_second = nd[k + 1];
    if (f.lists2) {
      kind = anchor_kind::two_byte_list;
      list_length = f.counts2 ? f.counts2[key_at(k)] : UINT64_MAX;
      if (list_length == 0) return false;
      locate(from + offset, anchor_bound(region_end));
    } else {
      kind = anchor_kind::file_scan;
      scan_end = anchor_bound(region_end);
      anchor = first_pair(from + offset, scan_end);
    }
    return true;
  }
  if (f.lists2) {
    kind = anchor_kind::two_byte_list;
    if (f.counts2) {
      offset = rarest_offset(need, list_length);
      if (list_length == 0) return false;
    } else {
      offset = 0;
      list_length = UINT64_MAX;
    }
    key_first = nd[offset];
    key_second = nd[offset + 1];
    locate(from + offset, anchor_bound(region_end));
    return true;
  }
  kind = anchor_kind::file_scan;
  offset = scan_offset(need);
  key_first = nd[offset];
  key_second = nd[offset + 1];
  scan_end = anchor_bound(region_end);
  anchor = first_pair(from + offset, scan_end);
  return true;
}

bool anchor_source::worth_rechoosing(int64_t need) {
  if (!serves(need)) return true;
  if (kind == anchor_kind::file_scan) return scan_offset(need) != offset && !remembered(offset);
  if (!judge.file.counts2) return false;
  uint64_t c;
  int32_t k = rarest_offset(need, c);
  return k != offset && c * reanchor_ratio < list_length;
}

void anchor_source::resume_after_run(int32_t run_end) {
  if (kind == anchor_kind::file_scan) {
    anchor = first_pair(run_end - 1, scan_end);
  } else {
    link = judge.file.nodes[run_end - 2 - judge.file.node_start].next;
    anchor_from_link();
  }
}
