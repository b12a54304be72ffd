#include "match/suffix_keys.h"

#include <algorithm>

namespace {

constexpr int32_t two_byte_keys = 65536;
constexpr int32_t one_byte_keys = 256;

bool two_byte_table(int32_t count) { return count >= two_byte_keys_from; }

}  // namespace

int32_t key_table_size(int32_t count) {
  return (two_byte_table(count) ? two_byte_keys : one_byte_keys) + 1;
}

void count_keys(suffix_table& t, const uint8_t* data, int32_t first) {
  int32_t* starts = t.key_start;
  const int32_t keys = key_table_size(t.count) - 1;
  std::fill(starts, starts + keys + 1, 0);
  const uint8_t* b = data + first;
  // The two-byte counts leave out the one-byte suffix, which has no second
  // byte; the one-byte counts take in every suffix.
  if (two_byte_table(t.count)) {
    for (int32_t i = 0; i + 1 < t.count; ++i) ++starts[(uint32_t(b[i]) << 8 | b[i + 1]) + 1];
  } else {
    for (int32_t i = 0; i < t.count; ++i) ++starts[b[i] + 1];
  }
  for (int32_t k = 0; k < keys; ++k) starts[k + 1] += starts[k];
  t.last_byte = t.count > 0 ? b[t.count - 1] : -1;
}

key_stretch stretch_by_byte(const suffix_table& t, const uint8_t* data, uint8_t b0, uint8_t b1) {
  // Among the suffixes that begin with b0 the one-byte suffix comes first;
  // the others are in the order of their second byte.
  const int32_t* from = t.sorted + t.key_start[b0] + (t.last_byte == b0 ? 1 : 0);
  const int32_t* to = t.sorted + t.key_start[b0 + 1];
  const int32_t* lo = std::partition_point(from, to, [&](int32_t p) { return data[p + 1] < b1; });
  const int32_t* hi = std::partition_point(lo, to, [&](int32_t p) { return data[p + 1] == b1; });
  return {int32_t(lo - t.sorted), int32_t(hi - t.sorted)};
}
