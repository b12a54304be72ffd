/*
 * Makes test inputs from the caller's random generator, so the same seed and the same calls give
 * the same bytes. Each draw advances that generator, so adding, dropping or reordering a draw
 * changes everything generated after it.
 */
#include "support/generate.h"

#include <algorithm>

bytes random_bytes(rng& r, size_t n) {
  bytes b(n);
  for (uint8_t& x : b) x = uint8_t(r.next());
  return b;
}

bytes random_bytes(size_t n, std::mt19937& r, int alphabet) {
  bytes b(n);
  for (uint8_t& x : b) x = uint8_t(r() % unsigned(alphabet));
  return b;
}

bytes structured_bytes(rng& r, size_t n) {
  bytes b;
  b.reserve(n);
  static const uint8_t opcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x55, 0x5D, 0x0F, 0x85, 0x74};
  // Pieces are added whole and may overshoot `n`; the final `resize` cuts the last one. With `n` =
  // 10, a run of 40 leaves 10 bytes.
  while (b.size() < n) {
    switch (r.below(4)) {
      case 0: {  // a run of one byte value
        // About one run in eight may reach 3000 bytes; the others stay within 40.
        size_t len = 1 + r.below(r.below(8) == 0 ? 3000 : 40);
        uint8_t v = r.below(3) == 0 ? 0xFF : 0x00;
        b.insert(b.end(), len, v);
        break;
      }
      case 1: {  // a table of little-endian words
        uint32_t base = r.next();
        for (int i = 0, count = 1 + int(r.below(32)); i < count; ++i) {
          uint32_t w = base + uint32_t(i) * 16;
          for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
        }
        break;
      }
      default: {  // instructions
        for (int i = 0, count = 1 + int(r.below(64)); i < count; ++i) {
          b.push_back(opcodes[r.below(sizeof opcodes)]);
          if (r.below(2)) b.push_back(uint8_t(r.below(16)));
        }
      }
    }
  }
  b.resize(n);
  return b;
}

bytes edited_copy(rng& r, const bytes& old, int edits) {
  bytes b = old;
  // Deletions can empty the copy, which ends the edits early; an empty `old` comes back empty.
  for (int e = 0; e < edits && !b.empty(); ++e) {
    size_t at = r.below(uint32_t(b.size()));
    // Keeps the block inside the data: with 10 bytes and `at` = 7, `len` is 1 to 3.
    size_t len = 1 + r.below(std::min<uint32_t>(200, uint32_t(b.size() - at)));
    switch (r.below(4)) {
      case 0:
        for (size_t i = at; i < at + len && i < b.size(); ++i) b[i] = uint8_t(r.next());
        break;
      case 1: {
        bytes ins = random_bytes(r, len);
        b.insert(b.begin() + long(at), ins.begin(), ins.end());
        break;
      }
      case 2: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + len))); break;
      default: {  // move a block to another place
        bytes block(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + len)));
        b.erase(b.begin() + long(at), b.begin() + long(at + block.size()));
        // Drawn after the erase, so it counts positions in the shortened data; the added 1 allows
        // the very end.
        size_t to = r.below(uint32_t(b.size() + 1));
        b.insert(b.begin() + long(to), block.begin(), block.end());
      }
    }
  }
  return b;
}
