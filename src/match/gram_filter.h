// Which strings of gram_length bytes occur in a file, as one bit per hash
// value: a clear bit proves that no place in the file begins with the
// string, so a search that needs at least that many common bytes can end
// without looking at the sorted suffixes. A set bit proves nothing.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int32_t gram_length = 5;

// The hash width for a file of `count` bytes: the widest of 16 to 28 bits
// with at most two bits for every byte of the file. Files repeat most of
// their strings, so few bits are set by chance, and the filter stays small
// enough to stay in the caches for the most part.
int32_t gram_filter_bits(int32_t count);

// Bytes of the filter of that width.
inline size_t gram_filter_size(int32_t bits) { return (size_t(1) << bits) / 8; }

// Sets the bit of every string that begins in data[0, count - gram_length].
void fill_gram_filter(const uint8_t* data, int32_t count, uint64_t* filter, int32_t bits);

// Whether the gram_length bytes at `p` may occur in the filtered file.
bool gram_may_occur(const uint64_t* filter, int32_t bits, const uint8_t* p);

// Asks for the filter's word of the bytes at `p`, for a search to come.
void gram_prefetch(const uint64_t* filter, int32_t bits, const uint8_t* p);
