#include "match/gram_filter.h"

#include <cstring>

namespace {

uint32_t hash_at(const uint8_t* p, int32_t bits) {
  uint64_t v = 0;
  std::memcpy(&v, p, gram_length);
  return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

int32_t gram_filter_bits(int32_t count) {
  int32_t bits = 16;
  while (bits < 28 && (int64_t(1) << (bits + 1)) <= int64_t(count) * 8) ++bits;
  return bits;
}

void fill_gram_filter(const uint8_t* data, int32_t count, uint64_t* filter, int32_t bits) {
  std::memset(filter, 0, gram_filter_size(bits));
  for (int32_t i = 0; i + gram_length <= count; ++i) {
    const uint32_t h = hash_at(data + i, bits);
    filter[h >> 6] |= uint64_t(1) << (h & 63);
  }
}

bool gram_may_occur(const uint64_t* filter, int32_t bits, const uint8_t* p) {
  const uint32_t h = hash_at(p, bits);
  return filter[h >> 6] >> (h & 63) & 1;
}
