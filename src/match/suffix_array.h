// Suffix sorting by induced sorting (SA-IS), in time linear in the size.
// The end of the data sorts before every byte value, so a suffix that is a
// prefix of another comes first. Working memory beyond the array itself is
// one bit per byte plus what the reduced problems need, all through the
// allocation seams; when any of it cannot be had nothing is left allocated.
#pragma once
#include <cstdint>

// Fills sa[0, size) with the start offsets of the suffixes of data[0, size)
// in ascending order. Returns false, with sa undefined, when memory ran out.
bool build_suffix_array(const uint8_t* data, int32_t size, int32_t* sa);
