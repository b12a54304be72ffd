#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "coder/coder.h"
#include "match/finders.h"
#include "match/quick_window.h"
#include "morlaxen/settings.h"
#include "support/files.h"
#include "support/finder_inputs.h"
#include "support/generate.h"
#include "support/quick_check.h"
#include "support/quiet_stdout.h"
#include "support/reference_finders.h"

namespace {

coding_pass at(int32_t new_pos, int32_t old_cursor, int32_t min_block = 10) {
  coding_pass pass;
  pass.new_pos = new_pos;
  pass.old_cursor = old_cursor;
  pass.min_block = min_block;
  pass.min_gain = min_block - 7;
  return pass;
}

// An old file of distinct bytes except for `probe` planted at `where`.
struct planted {
  bytes old_file;
  bytes new_file;
};

planted plant(size_t old_size, size_t where, size_t probe_length) {
  planted p;
  p.old_file.resize(old_size);
  for (size_t i = 0; i < old_size; ++i) p.old_file[i] = uint8_t(i % 2 ? 0xAA : 0x55);
  p.new_file.resize(probe_length + 4);
  for (size_t i = 0; i < p.new_file.size(); ++i) p.new_file[i] = uint8_t(0x10 + i);
  for (size_t i = 0; i < probe_length && where + i < old_size; ++i)
    p.old_file[where + i] = p.new_file[i];
  return p;
}

TEST(QuickFinder, WindowReaches253AheadButNot254) {
  for (size_t offset : {0u, 1u, 100u, 253u, 254u, 300u}) {
    const planted p = plant(2000, 500 + offset, 8);
    coding_pass pass = at(0, 500);
    const bool found = find_match_quick(inputs(p.old_file, p.new_file), pass);
    EXPECT_EQ(found, offset <= 253) << offset;
    if (found) {
      EXPECT_EQ(pass.m.position, int32_t(500 + offset));
      EXPECT_EQ(pass.m.length, 8);
    }
  }
}

TEST(QuickFinder, NothingBeforeTheCursor) {
  const planted p = plant(2000, 499, 20);
  coding_pass pass = at(0, 500);
  EXPECT_FALSE(find_match_quick(inputs(p.old_file, p.new_file), pass));
}

TEST(QuickFinder, WindowEndsMinBlockPlusThreeBeforeTheOldEnd) {
  // With min_block 10 the last start is old size - 14; a match there may run on to the end.
  const size_t old_size = 400;
  for (size_t start : {old_size - 14, old_size - 13}) {
    const planted p = plant(old_size, start, 13);
    coding_pass pass = at(0, int32_t(old_size - 100));
    const bool found = find_match_quick(inputs(p.old_file, p.new_file), pass);
    EXPECT_EQ(found, start == old_size - 14) << start;
    if (found) {
      EXPECT_EQ(pass.m.length, 13);
    }
  }
  const planted p = plant(old_size, old_size - 20, 20);
  coding_pass pass = at(0, int32_t(old_size - 13));
  EXPECT_FALSE(find_match_quick(inputs(p.old_file, p.new_file), pass)) << "no candidate at all";
}

TEST(QuickFinder, ThresholdsAroundOneHundredAndTwentySevenBytes) {
  struct {
    int32_t min_block;
    size_t length;
    bool accepted;
  } cases[] = {
      {10, 6, true},     {10, 5, false},   {7, 3, true},     {7, 2, false},    {131, 126, false},
      {131, 127, false}, {131, 128, true}, {130, 127, true}, {130, 126, true}, {130, 125, false},
  };
  for (const auto& c : cases) {
    const planted p = plant(2000, 40, c.length);
    coding_pass pass = at(0, 0, c.min_block);
    const bool found = find_match_quick(inputs(p.old_file, p.new_file), pass);
    EXPECT_EQ(found, c.accepted) << "min_block " << c.min_block << " length " << c.length;
    if (found) {
      EXPECT_EQ(pass.m.length, int32_t(c.length));
    }
  }
}

TEST(QuickFinder, LongestWinsAndTheLowerOfEqualOnes) {
  planted p = plant(2000, 10, 8);
  for (size_t i = 0; i < 8; ++i) p.old_file[60 + i] = p.new_file[i];    // as long, higher
  for (size_t i = 0; i < 12; ++i) p.old_file[200 + i] = p.new_file[i];  // longer still
  for (size_t i = 0; i < 12; ++i) p.old_file[30 + i] = p.new_file[i];   // as long, lower
  coding_pass pass = at(0, 0);
  ASSERT_TRUE(find_match_quick(inputs(p.old_file, p.new_file), pass));
  EXPECT_EQ(pass.m.length, 12);
  EXPECT_EQ(pass.m.position, 30);
}

TEST(QuickFinder, AsksAgainAnswerFromTheCache) {
  planted p = plant(2000, 10, 8);
  const pass_input in = inputs(p.old_file, p.new_file);
  coding_pass pass = at(0, 0);
  ASSERT_TRUE(find_match_quick(in, pass));
  p.old_file[10] ^= 1;  // a new search would now fail
  pass.m = match{};
  ASSERT_TRUE(find_match_quick(in, pass));
  EXPECT_EQ(pass.m.position, 10);
  EXPECT_EQ(pass.m.length, 8);
  EXPECT_EQ(pass.cache.new_pos, 0);

  coding_pass other = at(5, 0);  // a rejected search leaves the cache alone
  other.cache = pass.cache;
  EXPECT_FALSE(find_match_quick(in, other));
  EXPECT_EQ(other.cache.new_pos, 0);
}

TEST(QuickFinder, CopiesStopAt0xFFFFFF) {
  const bytes same(0x1000000 + 50, 0x61);
  coding_pass pass = at(0, 0);
  ASSERT_TRUE(find_match_quick(inputs(same, same), pass));
  EXPECT_EQ(pass.m.length, 0xFFFFFF);
  EXPECT_EQ(pass.m.position, 0);
}

// Files with many near matches: small alphabets, runs and repeated blocks.
std::vector<std::pair<bytes, bytes>> varied_pairs() {
  std::mt19937 rng(5);
  std::vector<std::pair<bytes, bytes>> pairs;
  for (int alphabet : {2, 3, 16, 256}) {
    pairs.emplace_back(random_bytes(3000, rng, alphabet), random_bytes(3000, rng, alphabet));
  }
  bytes runs, repeats;
  for (int i = 0; i < 60; ++i) runs.insert(runs.end(), 1 + rng() % 300, uint8_t(rng() % 3));
  const bytes unit = random_bytes(37, rng, 4);
  for (int i = 0; i < 100; ++i) repeats.insert(repeats.end(), unit.begin(), unit.end());
  bytes edited = repeats;
  for (int i = 0; i < 30; ++i) edited[rng() % edited.size()] ^= 1;
  pairs.emplace_back(runs, runs);
  pairs.emplace_back(runs, repeats);
  pairs.emplace_back(repeats, edited);
  pairs.emplace_back(edited, repeats);
  return pairs;
}

TEST(QuickFinder, AgreesWithThePlainSearch) {
  std::mt19937 rng(9);
  for (const auto& [old_file, new_file] : varied_pairs()) {
    const pass_input in = inputs(old_file, new_file);
    for (int i = 0; i < 3000; ++i) {
      const int32_t min_block = 7 + int32_t(rng() % 6);
      coding_pass fast =
          at(int32_t(rng() % new_file.size()), int32_t(rng() % old_file.size()), min_block);
      coding_pass plain = fast;
      const bool a = find_match_quick(in, fast);
      const bool b = reference_find_match_quick(in, plain);
      ASSERT_EQ(a, b) << "new_pos " << fast.new_pos << " old_cursor " << fast.old_cursor;
      if (a) {
        ASSERT_EQ(fast.m.length, plain.m.length);
        ASSERT_EQ(fast.m.position, plain.m.position);
      }
    }
  }
}

bytes code_with(const coder_variant& v, const pass_input& in) {
  FILE* out = std::tmpfile();
  coding_pass pass;
  coder_result result;
  {
    quiet_stdout quiet;
    code_stream(v, in, pass, result, out);
  }
  bytes stream(size_t(result.patchsize - 20));
  std::rewind(out);
  EXPECT_EQ(std::fread(stream.data(), 1, stream.size(), out), stream.size());
  std::fclose(out);
  return stream;
}

bytes code_with(bool (*find)(const pass_input&, coding_pass&), const pass_input& in) {
  coder_variant v;
  v.type = 3;
  v.find = find;
  v.quick_only = true;
  v.position_error = "2";
  return code_with(v, in);
}

// The shipped variant also steps over the stretches of a literal run that
// its window already knows to hold no copy.
TEST(QuickFinder, WholeStreamsEqualThoseOfThePlainSearch) {
  for (const auto& [old_file, new_file] : varied_pairs()) {
    const pass_input in = inputs(old_file, new_file);
    const bytes plain = code_with(reference_find_match_quick, in);
    EXPECT_EQ(code_with(find_match_quick, in), plain);
    EXPECT_EQ(code_with(variant_of(mode_quick), in), plain);
  }
}

// What the pass remembers of its window holds for the files it was learnt
// from: the same pass asked about a longer view of the same buffer, or after
// a long literal run about a position that agrees, searches again.
TEST(QuickFinder, ThePassForgetsWhatHeldForOtherFiles) {
  planted p = plant(2000, 40, 12);
  pass_input in = inputs(p.old_file, p.new_file);
  in.new_size = 4;  // too short for any match
  coding_pass pass = at(0, 0);
  EXPECT_FALSE(find_match_quick(in, pass));
  in.new_size = int32_t(p.new_file.size());
  ASSERT_TRUE(find_match_quick(in, pass));
  EXPECT_EQ(pass.m.position, 40);

  // A literal run long enough for the window's filter, then a copy of old
  // bytes 100 to 139; the plain walk says where from.
  bytes new_file(340, 0x10);
  for (size_t i = 0; i < 40; ++i) new_file[300 + i] = p.old_file[100 + i];
  const pass_input run = inputs(p.old_file, new_file);
  coding_pass literal = at(0, 90);
  for (int32_t np = 0; np < 300; ++np) {
    literal.new_pos = np;
    ASSERT_FALSE(find_match_quick(run, literal)) << np;
  }
  literal.new_pos = 300;
  coding_pass plain = at(300, 90);
  ASSERT_TRUE(reference_find_match_quick(run, plain));
  ASSERT_TRUE(find_match_quick(run, literal));
  EXPECT_EQ(literal.m.position, plain.m.position);
  EXPECT_EQ(literal.m.length, plain.m.length);
}

// A coder-like pass over generated pairs, both finders asked at every
// position: literal runs at one cursor long enough for the window's filter,
// copies that move the cursor, every VARY from -3 to 3 and a few large ones,
// and old files whose end cuts the window.
TEST(QuickFinder, AgreesWithThePlainWalkAtEveryPositionOfAPass) {
  struct kind_case {
    data_kind kind;
    int32_t size;
    int32_t spacing;  // about one edit per so many bytes
  } kinds[] = {
      {data_kind::text, 40000, 300},    {data_kind::executable, 40000, 200},
      {data_kind::runs, 30000, 500},    {data_kind::random, 20000, 100},
      {data_kind::repeats, 30000, 400}, {data_kind::text, 3000, 40},
      {data_kind::executable, 600, 50},
  };
  std::mt19937 rng(12);
  for (const kind_case& k : kinds) {
    const bytes old_file = make_data(k.kind, k.size, rng);
    const bytes new_file = edit_data(old_file, k.spacing, rng);
    for (int32_t vary : {-3, -2, -1, 0, 1, 2, 3, 6, 12, 121}) {
      SCOPED_TRACE("kind " + std::to_string(int(k.kind)) + " size " + std::to_string(k.size));
      EXPECT_EQ(check_quick_files(old_file, new_file, 10 + vary), "");
    }
  }
}

// Runs whose ends meet the window's end, and new files that end inside a
// match, at the smallest and the default min_block.
TEST(QuickFinder, AgreesWithThePlainWalkAtTheEndsOfBothFiles) {
  std::mt19937 rng(21);
  for (int i = 0; i < 300; ++i) {
    const int32_t old_size = 1 + int32_t(rng() % 600);
    const bytes old_file = random_bytes(size_t(old_size), rng, 1 + int(rng() % 3));
    bytes new_file = random_bytes(rng() % 300, rng, 1 + int(rng() % 3));
    const size_t from = rng() % old_file.size();
    new_file.insert(new_file.end(), old_file.begin() + long(from), old_file.end());
    for (int32_t min_block : {7, 10}) {
      ASSERT_EQ(check_quick_files(old_file, new_file, min_block), "") << "case " << i;
    }
  }
}

}  // namespace

namespace {

// Whether some start of [from, to) agrees with the new file at q on `width`
// bytes: the plain question the window's table answers.
bool some_start_agrees(const bytes& old_file, const bytes& new_file, int32_t from, int32_t to,
                       int32_t q, int32_t width) {
  for (int32_t p = from; p < to; ++p) {
    int32_t k = 0;
    while (k < width && old_file[size_t(p + k)] == new_file[size_t(q + k)]) ++k;
    if (k == width) return true;
  }
  return false;
}

void never_misses_a_start_that_agrees(int32_t old_size) {
  std::mt19937 rng(17);
  const bytes old_file = make_data(data_kind::text, old_size, rng);
  const bytes new_file = edit_data(bytes(old_file.begin(), old_file.begin() + 40000), 50, rng);
  quick_window w;
  int32_t from = 0;
  int32_t width = 6;
  for (int step = 0; step < 3000; ++step) {
    const uint32_t move = rng() % 20;
    if (move == 0 && from > 1000)
      from -= int32_t(rng() % 1000);
    else if (move == 1)
      width = 1 + int32_t(rng() % 8);
    else
      from += int32_t(move < 15 ? rng() % 40 : rng() % 2000);
    from = std::min(from, int32_t(old_file.size()) - 300);
    const int32_t to = from + 1 + int32_t(rng() % 253);
    quick_window_cover(w, old_file.data(), int32_t(old_file.size()), width, from, to);
    const int32_t q = int32_t(rng() % (new_file.size() - 200));
    const int32_t end = q + int32_t(rng() % 150);
    const int32_t maybe =
        quick_window_first_maybe(w, new_file.data(), int32_t(new_file.size()), q, end);
    ASSERT_LE(maybe, end);
    for (int32_t r = q; r < maybe; ++r)
      ASSERT_FALSE(some_start_agrees(old_file, new_file, from, to, r, width))
          << "step " << step << ": window [" << from << ", " << to << ") width " << width
          << " agrees at " << r << " before " << maybe;
  }
}

}  // namespace

// The table never says "none" where a start agrees, and it follows a window
// that moves forward by small and large steps, past 16 bits from where it
// began, and begins anew when the window moves back or the key width
// changes; with the small table of a small old file and the whole one.
TEST(QuickWindow, NeverMissesAStartThatAgrees) {
  for (const int32_t old_size : {300000, quick_window_small_from + 4096}) {
    SCOPED_TRACE("old file of " + std::to_string(old_size) + " bytes");
    never_misses_a_start_that_agrees(old_size);
  }
}

// A pass whose cursor travels through a large old file, so that the table
// begins anew several times on the way.
TEST(QuickFinder, AgreesWithThePlainWalkWhereTheCursorTravelsFar) {
  std::mt19937 rng(23);
  const bytes old_file = make_data(data_kind::executable, 240000, rng);
  bytes new_file = edit_data(old_file, 150, rng);
  EXPECT_EQ(check_quick_files(old_file, new_file, 10), "");
  const pass_input in = inputs(old_file, new_file);
  EXPECT_EQ(code_with(variant_of(mode_quick), in), code_with(reference_find_match_quick, in));
}
