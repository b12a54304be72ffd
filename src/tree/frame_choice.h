// Choosing what a file's own zstd frame takes as its dictionary: the files
// that share the most of its content, found by content-defined prints of
// 32-byte windows (finer than a move's, so that text moved with small
// edits between its pieces is still seen).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The random values a gear hash adds per byte, drawn from `seed`; the
// move prints and the finer frame prints use tables of their own seeds.
std::array<uint64_t, 256> gear_table(uint64_t seed);

// The distinct prints of some bytes, sorted.
std::vector<uint64_t> fine_prints(const uint8_t* data, size_t size);

// Which candidates (numbered from 0) hold each print: a (print, candidate)
// pair for each, in order once sealed (16 bytes a print, where a map of
// lists took some 100, as much as the coder on a large tree).
struct print_index {
  std::vector<std::pair<uint64_t, uint32_t>> owners;
  uint32_t count = 0;
  uint32_t add(const std::vector<uint64_t>& prints);  // the new candidate's number
  void seal();                                        // after the last add
};

// How many of `mine` each candidate below `below` holds (the index sealed);
// prints that many candidates share (boilerplate) count for none.
std::vector<uint32_t> shared_prints(const print_index& index, const std::vector<uint64_t>& mine,
                                    uint32_t below);

// The candidates that share a twentieth of `mine` or more, most first (the
// lower number first among equals), at most `most`.
std::vector<uint32_t> most_shared(const std::vector<uint32_t>& shared, size_t mine, size_t most);
