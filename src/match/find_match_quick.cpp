// Quick mode's finder: the longest run of equal bytes that starts within 254
// positions ahead of old_cursor.
//
// Every accepted match is at least min_block - 4 bytes long, so the answer,
// when there is one, begins with that many bytes of the new file, and so
// does every candidate as long. The window is first reduced to the starts
// that agree with the new file on them (window_bits, all starts at once);
// only these are measured, in ascending order, and a candidate is measured
// in full only once it agrees at the length it would have to beat. When none
// agrees, the longest candidate is shorter than every threshold and the
// search fails as the plain walk would. In a long literal run the window's
// filter (quick_window) rules out most positions before any scan.
#include <algorithm>
#include <bit>

#include "format/stream_layout.h"
#include "match/byte_scan.h"
#include "match/finders.h"
#include "match/quick_window.h"
#include "match/window_bits.h"

namespace {

constexpr int32_t longest_copy = stream_layout::max_value;
// One short of what the one-byte form of type 3 reaches: the start at
// distance 254 is never asked about.
constexpr int32_t window_starts = stream_layout::type3_short_end - 1;
// More agreeing bytes than this seldom remove another candidate.
constexpr int32_t widest_filter = 16;
// The window's table keys its starts by one word.
constexpr int32_t widest_key = 8;

bool accept(coding_pass& pass, const match& m) {
  const int32_t threshold = m.length < 0x7F ? pass.min_block - 4 : pass.min_block - 3;
  if (m.length < 1 || m.length < threshold) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

// The starts a search at the cursor measures, [cursor, end), and the
// fewest bytes an accepted match has.
struct window_span {
  int32_t end;
  int32_t shortest;
};

window_span span_of(const pass_input& in, const coding_pass& pass) {
  const int64_t window_end = int64_t(pass.old_cursor) + window_starts;
  const int64_t last_start = int64_t(in.old_size) - pass.min_block - 3;
  return {int32_t(std::min(window_end, last_start)), std::max(pass.min_block - 4, 1)};
}

}  // namespace

bool find_match_quick(const pass_input& in, coding_pass& pass) {
  if (pass.cache.new_pos == pass.new_pos) return accept(pass, pass.cache.m);
  const int32_t cursor = pass.old_cursor;
  const window_span span = span_of(in, pass);
  const int32_t new_left = in.new_size - pass.new_pos;
  // Only a copy moves the cursor, and none can be found any more.
  if (span.end <= cursor || new_left < span.shortest) return false;

  const int32_t count = span.end - cursor;
  const uint8_t* want = in.new_data + pass.new_pos;
  const window_bits starts = agreeing_starts(in.old_data + cursor, count, in.old_size - cursor,
                                             want, std::min(span.shortest, widest_filter));
  match best;
  for (int32_t w = 0; w < 4; ++w) {
    for (uint64_t bits = starts.word[w]; bits; bits &= bits - 1) {
      const int32_t p = cursor + w * 64 + std::countr_zero(bits);
      const int32_t limit = std::min({in.old_size - p, new_left, longest_copy});
      const uint8_t* have = in.old_data + p;
      if (limit <= best.length || have[best.length] != want[best.length]) continue;
      const int32_t length = common_length(have, want, limit);
      if (length > best.length) {
        best.length = length;
        best.position = p;
        if (length == longest_copy) return accept(pass, best);
      }
    }
  }
  return accept(pass, best);
}

int32_t quick_known_misses(const pass_input& in, coding_pass& pass) {
  const int32_t from = pass.new_pos;
  if (pass.cache.new_pos == from) return from;
  const int32_t cursor = pass.old_cursor;
  const window_span span = span_of(in, pass);
  // From `searched_end` on, too little of the new file is left for a match.
  const int32_t searched_end = in.new_size - span.shortest + 1;
  if (span.end <= cursor || from >= searched_end) return in.new_size;
  // The cache answers its own position before any search.
  const int32_t cached = pass.cache.new_pos;
  const int32_t end = cached > from && cached < searched_end ? cached : searched_end;
  quick_window_cover(pass.quick, in.old_data, in.old_size, std::min(span.shortest, widest_key),
                     cursor, span.end);
  const int32_t maybe = quick_window_first_maybe(pass.quick, in.new_data, in.new_size, from, end);
  return maybe == searched_end ? in.new_size : maybe;
}
