// Where the suffixes that begin with given bytes lie in a sorted table. The
// table keeps, for every key (the first key_bits bits of a suffix: more for
// larger files, so that a search starts from a shorter stretch, and fewer
// for small ones, whose key table would cost more than their suffixes),
// where its suffixes begin. A suffix too short to fill the key has
// no key of its own: it sorts just before the suffixes of the key it would
// have if zeros followed it, so the stretches step over it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "match/position_index.h"

// The key width for a table of `count` suffixes: the widest of 8 to 24 bits
// whose key table has at most one entry for every eight suffixes, half a
// byte per suffix: wider keys save a step or two of a search but cost more
// memory than they save time.
int32_t suffix_key_bits(int32_t count);

// Entries of key_start for that width.
inline size_t suffix_key_entries(int32_t key_bits) { return (size_t(1) << key_bits) + 1; }

// Fills key_start and short_keys of `t` (count and key_bits set) from the
// indexed bytes `data`. Returns false, the table unfinished, when `cancel`
// was set.
bool count_suffix_keys(suffix_table& t, const uint8_t* data,
                       const std::atomic<bool>* cancel = nullptr);

// The table entries [first, end) of the suffixes that share the key of
// `pattern` (at least three bytes); they all share its first key_bits / 8
// bytes.
struct key_stretch {
  int32_t first, end;
};
key_stretch stretch_of(const suffix_table& t, const uint8_t* pattern);

// Asks for the key_start entries of `pattern`, for a search to come.
void prefetch_stretch(const suffix_table& t, const uint8_t* pattern);
