// The check behind the quick-mode fuzz target, shared with the replay test
// and the finder tests: a coder-like pass over two files, where the shipped
// finder and the plain walk of the tests must agree at every position,
// asked in the coder's order (each position of a literal run once, and a
// found copy once more before it is taken).
// Input: one byte for VARY (min_block 7 to 22, so filter widths 3 to 8 and
// scan widths up to 16 and beyond), one for where the old file ends, then
// the files. A byte from 0xF8 up repeats the byte after it 20 to 160 times;
// in the new file a byte from 0xF0 to 0xF7 and the two after it copy a piece
// of the old file, so that long literal runs meet matches near the cursor.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/finders.h"
#include "support/fuzz_checks.h"
#include "support/reference_finders.h"

inline std::vector<uint8_t> expand_quick_input(const uint8_t* data, size_t size,
                                               const std::vector<uint8_t>* old_file) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 0xF8 && i + 1 < size) {
      out.insert(out.end(), size_t(data[i] - 0xF7) * 20, data[i + 1]);
      ++i;
    } else if (old_file && !old_file->empty() && data[i] >= 0xF0 && i + 2 < size) {
      const size_t from = (size_t(data[i] - 0xF0) << 8 | data[i + 1]) * 7 % old_file->size();
      const size_t length = std::min<size_t>(3 + data[i + 2] % 200, old_file->size() - from);
      const auto piece = old_file->begin() + long(from);
      out.insert(out.end(), piece, piece + long(length));
      i += 2;
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

// Runs the pass over the files, each held in a heap buffer of exactly its
// own size, and names the first position where the two finders differ.
inline std::string check_quick_files(const std::vector<uint8_t>& old_bytes,
                                     const std::vector<uint8_t>& new_bytes, int32_t min_block) {
  const std::vector<uint8_t> old_file = old_bytes, new_file = new_bytes;
  pass_input in;
  in.old_data = old_file.data();
  in.old_size = int32_t(old_file.size());
  in.new_data = new_file.data();
  in.new_size = int32_t(new_file.size());
  coding_pass a, b;
  a.min_block = b.min_block = min_block;
  int32_t np = 0, cursor = 0;
  int32_t misses_checked_to = 0;  // the plain walk found nothing before this in the literal run
  while (np < in.new_size) {
    a.new_pos = b.new_pos = np;
    a.old_cursor = b.old_cursor = cursor;
    // Every position that the shipped finder claims to know as a miss, as
    // the coder's literal run skips them: the plain walk finds nothing there.
    // A claim is asked for where the last one ends, as the coder asks.
    const int32_t misses_to = np >= misses_checked_to ? quick_known_misses(in, a) : np;
    for (int32_t q = std::max(np, misses_checked_to); q < misses_to; ++q) {
      coding_pass c;  // the plain walk keeps nothing but its cache
      c.min_block = min_block;
      c.old_cursor = cursor;
      c.cache = b.cache;
      c.new_pos = q;
      if (reference_find_match_quick(in, c))
        return "min_block " + std::to_string(min_block) + " new_pos " + std::to_string(np) +
               " old_cursor " + std::to_string(cursor) + ": known miss up to " +
               std::to_string(misses_to) + ", but the plain walk finds a copy at " +
               std::to_string(q);
      misses_checked_to = q + 1;
    }
    for (int ask = 0; ask < 2; ++ask) {
      const bool got = find_match_quick(in, a);
      const bool want = reference_find_match_quick(in, b);
      if (got != want || (want && (a.m.length != b.m.length || a.m.position != b.m.position))) {
        return "min_block " + std::to_string(min_block) + " new_pos " + std::to_string(np) +
               " old_cursor " + std::to_string(cursor) + (ask ? " asked again" : "") +
               ": shipped " + std::to_string(got) + " (" + std::to_string(a.m.length) + " from " +
               std::to_string(a.m.position) + "), plain " + std::to_string(want) + " (" +
               std::to_string(b.m.length) + " from " + std::to_string(b.m.position) + ")";
      }
      if (!want) break;
    }
    if (a.cache.new_pos == np) {
      np += b.m.length;
      cursor = b.m.position + b.m.length;
    } else {
      ++np;
    }
  }
  return "";
}

inline fuzz_outcome check_quick_input(const uint8_t* data, size_t size) {
  fuzz_outcome outcome;
  if (size < 2) return outcome;
  const int32_t min_block = 7 + data[0] % 16;
  const size_t split = 2 + (size - 2) * data[1] / 255;
  const std::vector<uint8_t> old_file = expand_quick_input(data + 2, split - 2, nullptr);
  const std::vector<uint8_t> new_file = expand_quick_input(data + split, size - split, &old_file);
  outcome.problem = check_quick_files(old_file, new_file, min_block);
  return outcome;
}
