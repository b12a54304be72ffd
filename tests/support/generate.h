// Deterministic test data: old/new pairs with the kinds of change that real
// updates have.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>

#include "support/files.h"

struct rng {
  uint64_t state;
  explicit rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 16);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

bytes random_bytes(rng& r, size_t n);
// n bytes from the standard generator, each below `alphabet` (at most 256).
bytes random_bytes(size_t n, std::mt19937& r, int alphabet = 256);
// Code-like bytes with zero runs and tables, as in executables.
bytes structured_bytes(rng& r, size_t n);
// `old` with edits: replaced, inserted, deleted and moved blocks.
bytes edited_copy(rng& r, const bytes& old, int edits);
