// Quick mode's finder: the longest run of equal bytes that starts within 254
// positions ahead of old_cursor. Only candidates whose first byte matches are
// measured, and a candidate is only measured in full once it agrees at the
// length it would have to beat, so a search costs little more than one
// comparison of the winning length.
#include <bit>
#include <cstring>

#include "match/finders.h"

namespace {

constexpr int32_t longest_copy = 0xFFFFFF;

// Number of equal leading bytes of a and b, at most limit.
int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (limit - k >= 8) {
      uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) return k + std::countr_zero(x ^ y) / 8;
      k += 8;
    }
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

bool accept(coding_pass& pass, const match& m) {
  const int32_t threshold = m.length < 0x7F ? pass.min_block - 4 : pass.min_block - 3;
  if (m.length < 1 || m.length < threshold) return false;
  pass.m = m;
  pass.cache.new_pos = pass.new_pos;
  pass.cache.m = m;
  return true;
}

}  // namespace

bool find_match_quick(const pass_input& in, coding_pass& pass) {
  if (pass.cache.new_pos == pass.new_pos) return accept(pass, pass.cache.m);

  const int32_t cursor = pass.old_cursor;
  const int64_t window_end = int64_t(cursor) + 0xFE;
  const int64_t last_start = int64_t(in.old_size) - pass.min_block - 3;
  const int32_t hi = int32_t(window_end < last_start ? window_end : last_start);
  if (hi <= cursor) return false;

  const uint8_t* want = in.new_data + pass.new_pos;
  const int32_t new_left = in.new_size - pass.new_pos;
  match best;
  int32_t p = cursor;
  for (;;) {
    int32_t limit = in.old_size - p;
    if (limit > new_left) limit = new_left;
    if (limit > longest_copy) limit = longest_copy;
    const uint8_t* have = in.old_data + p;
    if (limit > best.length && have[best.length] == want[best.length]) {
      const int32_t length = common_length(have, want, limit);
      if (length > best.length) {
        best.length = length;
        best.position = p;
        if (length == longest_copy) break;
      }
    }
    if (++p >= hi) break;
    const void* next = std::memchr(in.old_data + p, want[0], size_t(hi - p));
    if (!next) break;
    p = int32_t(static_cast<const uint8_t*>(next) - in.old_data);
  }
  return accept(pass, best);
}
