/*
 * Maps short strings to bits in an array of 64-bit words. Filling, lookup and prefetch share one
 * hash, so a lookup must use the length and width of the fill, or a clear bit proves nothing.
 */
#include "match/gram_filter.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t hash_at(const uint8_t* p, int32_t length, int32_t bits) {
  uint64_t v = 0;
  // Bytes of v past length stay zero, so equal strings hash alike whatever follows them.
  std::memcpy(&v, p, size_t(length));
  return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

int32_t gram_filter_bits(int32_t count) {
  // For 1,000,000 bytes this stops at 20, since 2^21 exceeds 2,000,000.
  int32_t bits = 16;
  while (bits < 28 && (int64_t(1) << (bits + 1)) <= int64_t(count) * 2) ++bits;
  return bits;
}

bool fill_gram_filter(const uint8_t* data, int32_t count, int32_t length, uint64_t* filter,
                      int32_t bits, const std::atomic<bool>* cancel) {
  std::memset(filter, 0, gram_filter_size(bits));
  // Every bit is a random write: hash some strings ahead and ask for their
  // words, so that the writes wait on reads begun earlier.
  constexpr int32_t ahead = 32;
  uint32_t pending[ahead];
  const int32_t strings = count >= length ? count - length + 1 : 0;
  for (int32_t i = 0; i < strings; ++i) {
    if ((i & 0xFFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
    const uint32_t h = hash_at(data + i, length, bits);
    // The slot still holds the hash of string i - 32, whose bit must be set before it is
    // overwritten.
    if (i >= ahead) {
      const uint32_t g = pending[i % ahead];
      filter[g >> 6] |= uint64_t(1) << (g & 63);
    }
    pending[i % ahead] = h;
    __builtin_prefetch(filter + (h >> 6), 1);
  }
  // The last 32 hashes, or all when there are fewer, are still pending.
  for (int32_t i = std::max(0, strings - ahead); i < strings; ++i) {
    const uint32_t g = pending[i % ahead];
    filter[g >> 6] |= uint64_t(1) << (g & 63);
  }
  return true;
}

bool gram_may_occur(const uint64_t* filter, int32_t bits, int32_t length, const uint8_t* p) {
  const uint32_t h = hash_at(p, length, bits);
  return filter[h >> 6] >> (h & 63) & 1;
}

void gram_prefetch(const uint64_t* filter, int32_t bits, int32_t length, const uint8_t* p) {
  __builtin_prefetch(filter + (hash_at(p, length, bits) >> 6));
}
