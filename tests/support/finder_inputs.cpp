/*
 * Generates test files and turns them into the buffers, indexes and pass_input records that the
 * finders search. make_data builds a file, edit_data derives a changed copy of one, and
 * make_patch_image joins pieces of one behind a patch header, all drawing on the caller's random
 * engine. load_files copies three such files into a loaded_files object and builds the index of
 * the requested kind. After it, input and reference_input hand out views that point into that
 * object, so they hold only until it is loaded again or destroyed.
 */
#include "support/finder_inputs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/seams.h"
#include "match/gram_table.h"
#include "match/index.h"
#include "match/suffix_keys.h"

namespace {

// Both ends are included. The standard leaves the algorithm of uniform_int_distribution open, so a
// seed repeats its data only with the same standard library.
int32_t pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// `size` is the length `out` is to reach, counting what it already holds. Words go in whole, so
// the result can end a few bytes beyond it.
void append_text(bytes& out, int32_t size, std::mt19937& rng) {
  static const char* words[] = {
      "the",      "quick", "brown",  "fox",  "jumps",   "over",  "lazy",   "dog",   "and",
      "then",     "a",     "of",     "to",   "in",      "patch", "file",   "entry", "old",
      "new",      "copy",  "data",   "list", "run",     "match", "finder", "index", "byte",
      "position", "cost",  "window", "mode", "literal", "table", "header", "stream"};
  const int32_t n = int32_t(sizeof words / sizeof *words);
  std::geometric_distribution<int32_t> skew(0.12);
  while (int32_t(out.size()) < size) {
    // Word w comes with probability 0.12 * 0.88^w, so the early words repeat often; draws past the
    // table become its last word.
    int32_t w = std::min(skew(rng), n - 1);
    for (const char* c = words[w]; *c; ++c) out.push_back(uint8_t(*c));
    int32_t r = pick(rng, 0, 99);
    out.push_back(r < 6 ? '.' : r < 10 ? ',' : r < 12 ? '\n' : ' ');
  }
}

void append_code(bytes& out, int32_t size, std::mt19937& rng) {
  static const uint8_t common[] = {0x48, 0x89, 0x8B, 0x83, 0xE8, 0x0F, 0x85, 0x84, 0xC3, 0x55,
                                   0x5D, 0x41, 0x4C, 0x74, 0x75, 0xEB, 0x31, 0xC0, 0x24, 0x44};
  while (int32_t(out.size()) < size) {
    int32_t r = pick(rng, 0, 99);
    if (r < 55)
      out.push_back(common[pick(rng, 0, 19)]);
    else if (r < 70)
      out.push_back(0);
    else if (r < 75)
      out.push_back(0xFF);
    else
      out.push_back(uint8_t(pick(rng, 0, 255)));
  }
}

// Little-endian 32-bit values that rise by 4 to 64, so neighbours mostly share their upper bytes:
// 0x1000 followed by 0x1010 is 00 10 00 00 10 10 00 00.
void append_table(bytes& out, int32_t size, std::mt19937& rng) {
  uint32_t v = uint32_t(pick(rng, 0x1000, 0x400000));
  while (int32_t(out.size()) < size) {
    v += uint32_t(pick(rng, 4, 64));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
}

}  // namespace

bytes make_data(data_kind kind, int32_t size, std::mt19937& rng) {
  bytes out;
  out.reserve(size_t(size) + 4096);
  switch (kind) {
    case data_kind::random:
      while (int32_t(out.size()) < size) out.push_back(uint8_t(pick(rng, 0, 255)));
      break;
    case data_kind::text: append_text(out, size, rng); break;
    case data_kind::runs:
      while (int32_t(out.size()) < size) {
        int32_t r = pick(rng, 0, 9);
        uint8_t v = r < 5 ? 0x00 : r < 8 ? 0xFF : uint8_t(pick(rng, 0, 3));
        int32_t len = pick(rng, 0, 3) == 0 ? pick(rng, 1, 600) : pick(rng, 1, 24);
        out.insert(out.end(), size_t(len), v);
        int32_t noise = pick(rng, 0, 6);
        for (int32_t i = 0; i < noise; ++i) out.push_back(uint8_t(pick(rng, 0, 255)));
      }
      break;
    case data_kind::executable:
      while (int32_t(out.size()) < size) {
        int32_t r = pick(rng, 0, 9);
        // A total length, as the append functions take it: with 1000 bytes written and 64 drawn it
        // is 1064.
        int32_t target = int32_t(out.size()) + pick(rng, 64, 2048);
        if (r < 6)
          append_code(out, target, rng);
        else if (r < 8)
          out.insert(out.end(), size_t(pick(rng, 16, 1500)), uint8_t(r == 6 ? 0x00 : 0xFF));
        else if (r < 9)
          append_table(out, target, rng);
        else
          append_text(out, target, rng);
      }
      break;
    case data_kind::repeats: {
      // The nested call asks for random data, so it goes no deeper. Each copy starts from the
      // unchanged block, so the flipped bytes do not add up from copy to copy.
      bytes block = make_data(data_kind::random, pick(rng, 40, 700), rng);
      while (int32_t(out.size()) < size) {
        bytes copy = block;
        for (int32_t i = pick(rng, 0, 3); i > 0; --i)
          copy[size_t(pick(rng, 0, int32_t(copy.size()) - 1))] ^= 0x5A;
        out.insert(out.end(), copy.begin(), copy.end());
      }
      break;
    }
  }
  // The loops above can overshoot by part of a word, run or block; this cuts the result to the
  // exact size.
  out.resize(size_t(size));
  return out;
}

// Alternates a kept stretch with one of five outcomes, the last of which changes nothing.
// `spacing` must be at least 1 to make 1 to 2 * spacing a valid range. Every round keeps at least
// one byte, so the loop ends.
bytes edit_data(const bytes& base, int32_t spacing, std::mt19937& rng) {
  bytes out;
  int32_t pos = 0;
  const int32_t n = int32_t(base.size());
  while (pos < n) {
    int32_t keep = std::min(n - pos, pick(rng, 1, 2 * spacing));
    out.insert(out.end(), base.begin() + pos, base.begin() + pos + keep);
    pos += keep;
    switch (pick(rng, 0, 4)) {
      case 0:  // insertion
        for (int32_t i = pick(rng, 1, 12); i > 0; --i) out.push_back(uint8_t(pick(rng, 0, 255)));
        break;
      case 1:  // deletion
        // This may step past the end of `base`; the loop condition then stops before anything is
        // read there.
        pos += pick(rng, 1, 40);
        break;
      case 2:  // substitution
        // Adding 1 makes every replaced byte differ from its original, 0xFF wrapping to 0.
        for (int32_t i = pick(rng, 1, 4); i > 0 && pos < n; --i, ++pos)
          out.push_back(uint8_t(base[size_t(pos)] + 1));
        break;
      case 3: {  // a block from elsewhere
        if (n < 2) break;
        int32_t from = pick(rng, 0, n - 1);
        // Cuts the block at the end of `base`: from position 95 of 100 at most 5 bytes are copied.
        int32_t len = std::min(n - from, pick(rng, 3, 300));
        out.insert(out.end(), base.begin() + from, base.begin() + from + len);
        break;
      }
      default: break;
    }
  }
  return out;
}

// About two of three pieces come from `source`, the others are random; an empty source gives
// random pieces alone. The image is never shorter than its 12-byte header, even for a smaller
// `size`.
bytes make_patch_image(const bytes& source, int32_t size, std::mt19937& rng) {
  bytes out = {'P', 'A', 'T', 'C', 1, 2, 3, 4, 0, 0, 0, 1};
  const int32_t n = int32_t(source.size());
  while (int32_t(out.size()) < size) {
    if (n > 0 && pick(rng, 0, 2) > 0) {
      int32_t from = pick(rng, 0, n - 1);
      int32_t len = std::min(n - from, pick(rng, 4, 2000));
      out.insert(out.end(), source.begin() + from, source.begin() + from + len);
    } else {
      for (int32_t i = pick(rng, 1, 30); i > 0; --i) out.push_back(uint8_t(pick(rng, 0, 255)));
    }
  }
  out.resize(size_t(std::max(size, 12)));
  return out;
}

// This body runs before the members are destroyed, so the buffers and wide keys that the index
// refers to still exist during the release.
loaded_files::~loaded_files() {
  release_index(index);
  release_index(lists);
}

pass_input loaded_files::input() const {
  pass_input in;
  in.old_data = old_buf.data();
  in.old_size = old_size;
  in.new_data = new_buf.data();
  in.new_size = new_size;
  // patch_buf holds its extra zero byte even for an empty patch file, so the size decides whether
  // the pass gets a pointer.
  in.patch_data = patch_size > 0 ? patch_buf.data() : nullptr;
  in.patch_size = patch_size;
  in.index = &index;
  in.old_name = "old";
  in.patch_name = "patch";
  return in;
}

pass_input loaded_files::reference_input() const {
  pass_input in = input();
  // Without separate lists, either `index` consists of lists itself or nothing was built, and the
  // plain input serves as it is.
  if (!lists.old_lists) return in;
  // The lists of the same files, without those of a file that `index`
  // does not search.
  reference_view = lists;
  // The view is rewritten by each call, and only `index` and `lists` are ever released, not the
  // view.
  reference_view.sorting = nullptr;
  if (!index.patch_lists) {
    reference_view.patch_nodes = nullptr;
    reference_view.patch_lists = nullptr;
    reference_view.patch_lists2 = nullptr;
    reference_view.patch_counts2 = nullptr;
  }
  in.index = &reference_view;
  return in;
}

void load_files(loaded_files& f, const bytes& old_data, const bytes& new_data,
                const bytes& patch_data, lists_kind lists, int32_t mode) {
  // The earlier indexes go first, while the buffers and key vectors they refer to are still in
  // place.
  release_index(f.index);
  release_index(f.lists);
  f.old_buf = old_data;
  f.old_buf.push_back(0);
  f.new_buf = new_data;
  f.new_buf.push_back(0);
  f.patch_buf = patch_data;
  f.patch_buf.push_back(0);
  f.old_size = int32_t(old_data.size());
  f.new_size = int32_t(new_data.size());
  f.patch_size = int32_t(patch_data.size());
  if (lists == lists_kind::none) return;

  index_input in;
  in.mode = coding_mode(mode);
  in.old_data = f.old_buf.data();
  in.old_size = f.old_size;
  in.patch_data = f.patch_size > 0 ? f.patch_buf.data() : nullptr;
  in.patch_size = f.patch_size;
  // The other kinds give every file its search aids, however small it is;
  // this one leaves them out, as a run does for a small file.
  if (lists == lists_kind::suffixes_small) in.aids_from = INT32_MAX;

  // MODE 3 builds the lists that the other modes build without suffixes.
  if (!sorted_suffixes(lists)) in.mode = mode_3;
  if (lists == lists_kind::one_byte) {
    // Allocations: old lists, old two-byte table, old nodes, then the same
    // three for the patch file. One build refuses the second, another the
    // fifth, and the one-byte halves of both make the index.
    seam_control() = seam_plan{};
    seam_control().fail_alloc_at = 2;
    build_index(in, f.index);
    position_index second;
    seam_control() = seam_plan{};
    seam_control().fail_alloc_at = 5;
    build_index(in, second);
    seam_control() = seam_plan{};
    // f.index keeps the old file's half of the first build and takes the patch file's half of the
    // second. The swap leaves the unwanted halves in `second`, which releases them.
    std::swap(f.index.patch_nodes, second.patch_nodes);
    std::swap(f.index.patch_lists, second.patch_lists);
    std::swap(f.index.patch_lists2, second.patch_lists2);
    std::swap(f.index.patch_counts2, second.patch_counts2);
    release_index(second);
  } else if (lists == lists_kind::suffixes_sorting || lists == lists_kind::suffixes_gated) {
    // The lists first, so that the sorting has just begun when this returns.
    index_input lists_in = in;
    lists_in.mode = mode_3;
    build_index(lists_in, f.lists);
    if (lists == lists_kind::suffixes_gated) in.grams_from = 0;
    build_index(in, f.index);
  } else {
    build_index(in, f.index);
  }
  if (sorted_suffixes(lists) && lists != lists_kind::suffixes_sorting &&
      lists != lists_kind::suffixes_gated) {
    // The steps below change flags and keys of the suffix tables, so the sorting must have ended.
    // The two kinds left out return while it may still be running.
    wait_for_suffixes(f.index);
    in.mode = mode_3;
    build_index(in, f.lists);
  }
  if (lists == lists_kind::suffixes_blocks || lists == lists_kind::suffixes_grams ||
      lists == lists_kind::suffixes_interim) {
    for (suffix_table* t : {&f.index.old_suffixes, &f.index.patch_suffixes}) {
      // The suffixes are sorted by now; clearing the flags presents them as unfinished, so this
      // state does not depend on thread timing.
      t->done = t->common_done = false;
      if (lists == lists_kind::suffixes_grams) t->blocks.done = false;
    }
    // The gram table as one that could not be built, or to be built by
    // the first search that needs it.
    if (lists == lists_kind::suffixes_blocks) {
      if (f.index.old_grams) f.index.old_grams->state = 2;
    } else {
      share_gram_table(f.index);
    }
  }
  if (lists == lists_kind::suffixes_without_common) {
    f.index.old_suffixes.common_done = false;
    f.index.patch_suffixes.common_done = false;
  }
  if (lists == lists_kind::suffixes_wide_keys) {
    // key_start points into a vector owned by loaded_files, which must not be resized while the
    // index is in use. A table without sorted suffixes keeps its keys.
    auto widen = [](suffix_table& t, std::vector<int32_t>& keys, const uint8_t* data) {
      if (!t.sorted) return;
      t.key_bits = 24;
      keys.assign(suffix_key_entries(t.key_bits), 0);
      t.key_start = keys.data();
      count_suffix_keys(t, data);
    };
    widen(f.index.old_suffixes, f.old_keys, f.old_buf.data());
    // The patch file's suffixes begin after its header, so their keys are counted from there too.
    widen(f.index.patch_suffixes, f.patch_keys, f.patch_buf.data() + patch_header_size);
  }
}

bytes filler(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(size);
  // Uses the engine's output directly: the standard fixes the sequence of mt19937, so a seed gives
  // the same bytes with every library.
  for (uint8_t& x : b) x = uint8_t(0x80 + rng() % 0x80);
  return b;
}

// Overwrites in place and never grows `b`, which must already hold at + s.size() bytes.
void put(bytes& b, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) b[at + i] = uint8_t(s[i]);
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The result points into both vectors, so they must outlive it.
pass_input inputs(const bytes& old_file, const bytes& new_file) {
  pass_input in;
  in.old_data = old_file.data();
  in.old_size = int32_t(old_file.size());
  in.new_data = new_file.data();
  in.new_size = int32_t(new_file.size());
  return in;
}
