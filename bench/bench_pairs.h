// The generated pairs the benchmarks share: a 10 MB executable-like file and
// a 10 MB text, each with an edited copy (insertions, deletions,
// substitutions, and for executables moved code).
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

using bytes = std::vector<uint8_t>;

// Builds two large old/new inputs from one random engine, which generated_pairs seeds and passes
// by reference through make_executable, make_text and edit. Each draw moves the engine on, so
// adding, dropping or reordering a pick call changes the bytes made after it. The two makers
// append variable-sized pieces until the size is reached or passed, then cut the result to exactly
// pair_size. edit walks the finished old file and writes the new one beside it, so its length is
// free to differ.
inline constexpr int32_t pair_size = 10 * 1024 * 1024;

// Both ends are inclusive: pick(rng, 0, 9) has ten outcomes and is nonzero nine times in ten,
// which callers use as a condition. lo must not exceed hi.
inline int32_t pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Prose from a vocabulary of a few thousand made-up words with the skewed
// frequencies of natural language (the r-th word about 1/r as often).
struct vocabulary {
  std::vector<std::string> words;
  // Running sums of the weights, parallel to words and rising: 1, 1.5, 1.833 and so on.
  std::vector<double> cumulative;
  explicit vocabulary(std::mt19937& rng) {
    static const char* onsets[] = {"",  "b", "c", "d", "f",  "g",  "h",  "l",  "m",  "n",  "p", "r",
                                   "s", "t", "v", "w", "th", "st", "ch", "sh", "pr", "tr", "gr"};
    static const char* vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai", "ee"};
    static const char* codas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck"};
    double total = 0;
    for (int32_t r = 0; r < 6000; ++r) {
      std::string w;
      for (int32_t k = r < 100 ? pick(rng, 1, 2) : pick(rng, 1, 4); k > 0; --k) {
        // The upper bounds are the last indexes of the three tables and must follow their lengths.
        // No vowel is empty, so a word has at least one letter.
        w += onsets[pick(rng, 0, 22)];
        w += vowels[pick(rng, 0, 9)];
        w += codas[pick(rng, 0, 11)];
      }
      words.push_back(w);
      total += 1.0 / (r + 1);
      cumulative.push_back(total);
    }
  }
  const std::string& pick_word(std::mt19937& rng) const {
    double x = std::uniform_real_distribution<double>(0, cumulative.back())(rng);
    // Finds the first running sum not below x: x = 1.2 passes 1 and stops at 1.5, giving the
    // second word.
    size_t i =
        size_t(std::lower_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin());
    return words[std::min(i, words.size() - 1)];
  }
};

inline void append_words(bytes& out, size_t until, std::mt19937& rng) {
  // Built once, from the engine of whichever call comes first, so that call also spends the
  // vocabulary's draws. Later calls reuse the same words.
  static const vocabulary vocab(rng);
  int32_t sentence = 0;
  while (out.size() < until) {
    const std::string& w = vocab.pick_word(rng);
    for (size_t i = 0; i < w.size(); ++i)
      out.push_back(uint8_t(sentence == 0 && i == 0 ? w[i] - 32 : w[i]));
    // The limit is drawn anew after each word, so a sentence has at least 7 words and surely ends
    // at 21, the first count above every possible limit.
    if (++sentence > pick(rng, 6, 20)) {
      out.push_back('.');
      out.push_back(pick(rng, 0, 5) ? ' ' : '\n');
      sentence = 0;
    } else {
      out.push_back(pick(rng, 0, 12) ? ' ' : ',');
    }
  }
}

// Code-like bytes: opcodes from a skewed settings, small immediates, 32-bit
// displacements with zero high bytes, calls to a set of targets.
inline void append_code(bytes& out, size_t until, std::mt19937& rng) {
  static const uint8_t ops[] = {0x48, 0x89, 0x8B, 0x83, 0x0F, 0x85, 0x84, 0x74, 0x75, 0xEB,
                                0x31, 0xC0, 0x55, 0x5D, 0xC3, 0x41, 0x4C, 0x8D, 0x45, 0x24};
  while (out.size() < until) {
    int32_t r = pick(rng, 0, 99);
    if (r < 60) {
      // Index 0 comes up with chance 0.2 and each next one 0.8 times as often; the whole tail from
      // 19 on falls to the last entry.
      out.push_back(ops[std::min(std::geometric_distribution<int32_t>(0.2)(rng), 19)]);
    } else if (r < 75) {
      out.push_back(uint8_t(pick(rng, 0, 255)));
    } else if (r < 90) {
      uint32_t v = uint32_t(pick(rng, 0, 4096));
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    } else {
      out.push_back(0xE8);
      uint32_t target = uint32_t(pick(rng, 0, 200)) * 0x40;
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(target >> (8 * i)));
    }
  }
}

inline bytes make_executable(std::mt19937& rng) {
  bytes out;
  out.reserve(pair_size + 65536);
  while (out.size() < size_t(pair_size)) {
    int32_t r = pick(rng, 0, 99);
    if (r < 65) {
      append_code(out, out.size() + size_t(pick(rng, 256, 8192)), rng);
    } else if (r < 80) {
      // alignment padding and zero-filled sections, some very long
      int32_t len = pick(rng, 0, 9) ? pick(rng, 4, 600) : pick(rng, 4096, 200000);
      out.insert(out.end(), size_t(len), 0x00);
    } else if (r < 85) {
      out.insert(out.end(), size_t(pick(rng, 4, 3000)), 0xFF);
    } else if (r < 95) {
      // Even the largest start plus 1024 steps of 96 gives 0x518000, and the first step lifts v
      // above 0x400000, so these values stay inside the window that edit shifts.
      uint32_t v = 0x400000 + uint32_t(pick(rng, 0, 0x100000));
      for (int32_t i = pick(rng, 16, 1024); i > 0; --i) {
        v += uint32_t(pick(rng, 4, 96));
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
        if (pick(rng, 0, 1)) out.insert(out.end(), 4, 0x00);
      }
    } else {
      append_words(out, out.size() + size_t(pick(rng, 16, 400)), rng);
      out.push_back(0);
    }
  }
  out.resize(pair_size);
  return out;
}

inline bytes make_text(std::mt19937& rng) {
  bytes out;
  out.reserve(pair_size + 256);
  append_words(out, pair_size, rng);
  out.resize(pair_size);
  return out;
}

// Edits every few kilobytes: insertions, deletions, substitutions, and for
// executables a shift of every 32-bit value in a stretch (moved code).
inline bytes edit(const bytes& base, bool executable, std::mt19937& rng) {
  bytes out;
  out.reserve(base.size() + base.size() / 50);
  size_t pos = 0;
  while (pos < base.size()) {
    size_t keep = std::min(base.size() - pos, size_t(pick(rng, 200, 6000)));
    out.insert(out.end(), base.begin() + long(pos), base.begin() + long(pos + keep));
    pos += keep;
    int32_t r = pick(rng, 0, 9);
    if (r < 3) {
      for (int32_t i = pick(rng, 1, 40); i > 0; --i) out.push_back(uint8_t(pick(rng, 0, 255)));
    } else if (r < 5) {
      // May step past the end of base; the loop condition then stops before the subtraction for
      // keep could wrap.
      pos += size_t(pick(rng, 1, 200));
    } else if (r < 8) {
      for (int32_t i = pick(rng, 1, 8); i > 0 && pos < base.size(); --i, ++pos)
        out.push_back(uint8_t(base[pos] ^ 0x20));
    } else if (executable) {
      // Rounded down to whole 4-byte words. With under 4 bytes left len is 0, and the next round
      // copies that tail unchanged.
      size_t len = std::min(base.size() - pos, size_t(pick(rng, 64, 2048))) & ~size_t(3);
      for (size_t i = 0; i < len; i += 4) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(base[pos + i + size_t(k)]) << (8 * k);
        if (v > 0x400000 && v < 0x600000) v += 0x40;
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
      }
      pos += len;
    }
  }
  return out;
}

struct pair {
  const char* name;
  bytes old_data, new_data;
};

// Both pairs, always the same bytes.
inline std::vector<pair> generated_pairs() {
  std::mt19937 rng(20240601);
  std::vector<pair> pairs;
  bytes exe = make_executable(rng);
  bytes exe2 = edit(exe, true, rng);
  // edit must have read exe before it is moved from here.
  pairs.push_back({"executable-like pair", std::move(exe), std::move(exe2)});
  bytes text = make_text(rng);
  bytes text2 = edit(text, false, rng);
  pairs.push_back({"text pair", std::move(text), std::move(text2)});
  return pairs;
}

}  // namespace bench
