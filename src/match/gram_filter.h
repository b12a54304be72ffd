// Which strings of a few bytes occur in a file, as one bit per hash value:
// a clear bit proves that no place in the file begins with the string, so a
// search that needs at least that many common bytes can end without looking
// at the sorted suffixes. A set bit proves nothing. A file has a filter for
// each length of gram_lengths, so that searches that need fewer bytes (a
// low min_gain) are served too. In the changed parts of a file most searches
// end at a clear bit.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr int32_t gram_lengths[2] = {4, 5};

// The hash width for a file of `count` bytes: the widest of 16 to 28 bits
// with at most two bits for every byte of the file. Files repeat most of
// their strings, so few bits are set by chance, and the filter stays small
// enough to stay in the caches for the most part.
int32_t gram_filter_bits(int32_t count);

// Bytes of a filter of that width.
inline size_t gram_filter_size(int32_t bits) { return (size_t(1) << bits) / 8; }

// Sets the bit of every string of `length` bytes (at most 8) that begins in
// data[0, count - length]. Returns false, the filter unfinished, when
// `cancel` was set.
bool fill_gram_filter(const uint8_t* data, int32_t count, int32_t length, uint64_t* filter,
                      int32_t bits, const std::atomic<bool>* cancel = nullptr);

// Whether the `length` bytes at `p` may occur in the filtered file.
bool gram_may_occur(const uint64_t* filter, int32_t bits, int32_t length, const uint8_t* p);

// Asks for the filter's word of the bytes at `p`, for a search to come.
void gram_prefetch(const uint64_t* filter, int32_t bits, int32_t length, const uint8_t* p);
