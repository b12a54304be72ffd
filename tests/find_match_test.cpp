// The MODE 1, 2 and 4 finder on inputs built for one rule each; every case
// is also held against the plain walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "match/copy_cost.h"
#include "match/finders.h"
#include "support/finder_inputs.h"
#include "support/reference_finders.h"

namespace {

// What one search gave: m counts only when found is true, since search copies it from the pass
// either way.
struct outcome {
  bool found = false;
  match m;
};

// Asks the same question three times: the finder on the index of f, the plain reference walk, and
// the finder on a second index of sorted suffixes. Disagreements are reported as test failures
// here, so callers check just the returned first answer. Length, position and cost are compared
// only when the reference finds something.
outcome search(const loaded_files& f, int32_t type, int32_t new_pos, int32_t cursor,
               int32_t min_gain) {
  // Each finder gets a pass of its own, because a call leaves its match and its cache in the pass;
  // a shared one could hand the first answer to the second call.
  coding_pass a, b;
  a.new_pos = b.new_pos = new_pos;
  a.old_cursor = b.old_cursor = cursor;
  a.min_gain = b.min_gain = min_gain;
  outcome o;
  o.found = find_match(f.input(), a, type);
  o.m = a.m;
  bool want = reference_find_match(f.reference_input(), b, type);
  EXPECT_EQ(o.found, want);
  if (want) {
    EXPECT_EQ(a.m.length, b.m.length);
    EXPECT_EQ(a.m.position, b.m.position);
    EXPECT_EQ(a.m.cost, b.m.cost);
  }
  // The same files indexed by sorted suffixes give the same answer.
  loaded_files g;
  // Cuts a buffer to the size of its file, so that bytes a buffer may hold past that size are not
  // indexed as data.
  auto file = [](const bytes& buf, int32_t size) { return bytes(buf.begin(), buf.begin() + size); };
  load_files(g, file(f.old_buf, f.old_size), file(f.new_buf, f.new_size),
             file(f.patch_buf, f.patch_size), lists_kind::suffixes);
  // A caller may have dropped the patch lists of f. The second index must then lose its patch side
  // too, or it would offer patch candidates that the other two searches cannot. The freed pointers
  // are cleared so that the finder does not follow them.
  if (!f.index.patch_lists) {
    // As refused there: no patch-file index at all.
    std::free(g.index.patch_lists);
    std::free(g.index.patch_suffixes.sorted);
    g.index.patch_lists = nullptr;
    g.index.patch_suffixes = suffix_table{};
  }
  coding_pass c;
  c.new_pos = new_pos;
  c.old_cursor = cursor;
  c.min_gain = min_gain;
  EXPECT_EQ(find_match(g.input(), c, type), want);
  if (want) {
    EXPECT_EQ(c.m.length, b.m.length);
    EXPECT_EQ(c.m.position, b.m.position);
    EXPECT_EQ(c.m.cost, b.m.cost);
  }
  return o;
}

}  // namespace

TEST(CopyCost, OldFileTables) {
  // Rows: length; columns: near, middle, far up to the limit, beyond it.
  struct row {
    int32_t type, length, position, cursor, cost;
  };
  // The cursor is far enough from 0 for the rows that go back, and far enough below 0x7FFFFF for
  // limits on distance and limits on the position itself to be tested apart.
  const int32_t c = 0x20000;
  // Rows mostly stand in pairs around a limit. For type 1 and 127 bytes, a distance of 252 costs 2
  // and 253 costs 4. The length adds its own part: 128 bytes add 2 and 65536 add 5, so 65536 bytes
  // at 0x1000000 cost 6 + 5 = 11.
  const row rows[] = {
      {1, 127, c, c, 2},          {1, 127, c + 252, c, 2},
      {1, 127, c + 253, c, 4},    {1, 127, c - 0x4000, c, 4},
      {1, 127, c + 0xBFFE, c, 4}, {1, 127, c + 0xBFFF, c, 5},
      {1, 127, c - 0x4001, c, 5}, {1, 127, 0x1000000, c, 6},
      {1, 128, c, c, 4},          {1, 65535, c + 300, c, 6},
      {1, 65536, c, c, 7},        {1, 65536, 0x1000000, c, 11},
      {4, 63, c + 508, c, 2},     {4, 63, c + 509, c, 4},
      {4, 64, c, c, 4},           {4, 65536, c + 0xBFFF, c, 10},
      {4, 63, 0x1000000, c, 6},   {2, 63, c - 0x4000, c, 3},
      {2, 63, c + 0x3FFF, c, 3},  {2, 63, c + 0x4000, c, 4},
      {2, 64, c + 0x4000, c, 5},  {2, 63, 0x7FFFFE, c, 4},
      {2, 63, 0x7FFFFF, c, 5},    {2, 16383, 0x7FFFFF, c, 6},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " length " + std::to_string(r.length) +
                 " position " + std::to_string(r.position));
    // The finder's cost and the reference's are each held against the written number, so a mistake
    // common to both would still show.
    EXPECT_EQ(copy_cost(cost_model{old_cost_kind(r.type), r.cursor}, r.length, r.position), r.cost);
    EXPECT_EQ(reference_old_cost(r.type, r.length, r.position, r.cursor), r.cost);
  }
}

TEST(CopyCost, PatchFileModel) {
  struct row {
    int32_t type, length, position, cursor, cost;
  };
  const int32_t c = 0x100000;
  // Rows with position and cursor both at 0x400000 have distance 0 and still cost more than those
  // at c: 3 instead of 2 for type 1, 6 instead of 2 for type 2. The position counts there, not
  // only the distance.
  const row rows[] = {
      {1, 127, c + 0x3FFF, c, 2},
      {1, 128, c - 0x4000, c, 4},
      {1, 127, c + 0x4000, c, 4},
      {1, 128, c + 0x4000, c, 6},
      {1, 127, 0x400000, 0x400000, 3},
      {1, 128, 0x500000, c, 7},
      {2, 63, c, c, 2},
      {2, 64, c, c, 3},
      {2, 63, c + 0x4000, c, 4},
      {2, 64, c + 0x4000, c, 5},
      {2, 63, 0x400000, 0x400000, 6},
      {2, 64, 0x400000, 0x400000, 7},
      {2, 63, 0x500000, c, 8},
      {2, 64, 0x500000, c, 9},
      {4, 63, c, c, 3},
      {4, 64, c, c, 5},
      {4, 63, 0x500000, c, 5},
      {4, 64, 0x500000, c, 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " length " + std::to_string(r.length) +
                 " position " + std::to_string(r.position));
    EXPECT_EQ(copy_cost(cost_model{patch_cost_kind(r.type), r.cursor}, r.length, r.position),
              r.cost);
    EXPECT_EQ(reference_patch_cost(r.type, r.length, r.position, r.cursor), r.cost);
  }
  // Estimated at 2 although the command takes 4 bytes.
  EXPECT_EQ(copy_cost(cost_model{cost_kind::patch1, 0}, 20, 4100), 2);
}

// Under type 1 a two-byte copy at 100 would cost 2 and gain 0, which a minimum gain of 0 accepts,
// so it is the length alone that rules it out.
TEST(FindMatch, TwoEqualBytesNeverMatch) {
  bytes old_data = filler(500);
  put(old_data, 100, "VW#");
  loaded_files f;
  load_files(f, old_data, text("VWXYZ"), {}, lists_kind::two_byte);
  for (int32_t type : {1, 2, 4}) EXPECT_FALSE(search(f, type, 0, 0, 0).found);
}

TEST(FindMatch, CostDependsOnTheDistanceFromTheCursor) {
  const std::string five = "VWXYZ";
  struct row {
    int32_t at;
    std::string piece;
    bool found;
    int32_t cost;
  };
  // With the cursor at 1000 and a minimum gain of 3, five bytes pass only at cost 2. At 1253 the
  // distance is 253 and at 999 the copy lies behind the cursor; both cost 4 and leave a gain of 1.
  // Seven bytes at 999 gain 7 - 4 = 3 and pass.
  const row rows[] = {{1100, five, true, 2},
                      {1253, five, false, 0},
                      {999, five, false, 0},
                      {999, "VWXYZab", true, 4}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.at);
    bytes old_data = filler(2000);
    put(old_data, size_t(r.at), r.piece);
    loaded_files f;
    load_files(f, old_data, text("VWXYZabcdefgh"), {}, lists_kind::two_byte);
    outcome o = search(f, 1, 0, 1000, 3);
    EXPECT_EQ(o.found, r.found);
    if (r.found) {
      EXPECT_EQ(o.m.position, r.at);
      EXPECT_EQ(o.m.length, int32_t(r.piece.size()));
      EXPECT_EQ(o.m.cost, r.cost);
    }
  }
}

// Seven bytes at 100 cost 2; nine at 300 are beyond the near range and cost 4. Both gain 5, so a
// later candidate must gain strictly more to replace an earlier one.
TEST(FindMatch, EqualGainsGoToTheFirstCandidate) {
  bytes old_data = filler(1000);
  put(old_data, 100, "ABCDEFG");
  put(old_data, 300, "ABCDEFGHI");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGHIJ"), {}, lists_kind::two_byte);
  outcome o = search(f, 1, 0, 0, 3);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 100);
  EXPECT_EQ(o.m.length, 7);
  EXPECT_EQ(o.m.cost, 2);
}

TEST(FindMatch, OldFileBeforePatchFileOnEqualGain) {
  // Old candidate: 7 bytes near (cost 2, gain 5); patch candidate: 7 bytes
  // near in the patch model (cost 2 for type 1), also gain 5.
  bytes old_data = filler(300);
  put(old_data, 10, "ABCDEFG");
  bytes patch = filler(200, 2);
  put(patch, 20, "ABCDEFG");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGHIJ"), patch, lists_kind::two_byte);
  outcome o = search(f, 1, 0, 0, 3);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 10);
  // A longer patch candidate wins, at old size plus its offset.
  put(patch, 40, "ABCDEFGHIJ");
  // The index was built before the patch bytes changed, so the files are loaded again. The new
  // candidate gains 10 - 2 = 8 against 5.
  load_files(f, old_data, text("ABCDEFGHIJ"), patch, lists_kind::two_byte);
  o = search(f, 1, 0, 0, 3);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 300 + 40);
  EXPECT_EQ(o.m.length, 10);
}

// The twelve bytes at offset 0 would gain more than the five at 50, so the shorter result shows
// that the start of the patch file was passed over.
TEST(FindMatch, PatchHeaderBytesAreNeverOffered) {
  bytes old_data = filler(300);
  bytes patch = filler(100, 2);
  put(patch, 0, "ABCDEFGHIJKL");
  put(patch, 50, "ABCDE");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGHIJKL"), patch, lists_kind::two_byte);
  outcome o = search(f, 1, 0, 0, 0);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 300 + 50);
  EXPECT_EQ(o.m.length, 5);
}

// The files share 20000 bytes from the cursor on. Type 2 stops at 0x3FFF, which is 16383; the
// other two types take the whole stretch.
TEST(FindMatch, MaximumLengthOfEachType) {
  std::mt19937 rng(5);
  bytes same = make_data(data_kind::random, 20000, rng);
  bytes old_data = filler(100);
  old_data.insert(old_data.end(), same.begin(), same.end());
  loaded_files f;
  load_files(f, old_data, same, {}, lists_kind::two_byte);
  outcome o = search(f, 2, 0, 100, 3);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.length, 0x3FFF);
  for (int32_t type : {1, 4}) {
    o = search(f, type, 0, 100, 3);
    ASSERT_TRUE(o.found);
    EXPECT_EQ(o.m.length, 20000);
  }
}

TEST(FindMatch, TheCacheAnswersASecondCall) {
  bytes old_data = filler(300);
  put(old_data, 50, "ABCDEFGH");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGH"), {}, lists_kind::two_byte);
  coding_pass pass;
  pass.new_pos = 0;
  ASSERT_TRUE(find_match(f.input(), pass, 1));
  EXPECT_EQ(pass.cache.new_pos, 0);
  match first = pass.m;
  pass_input no_lists = f.input();
  position_index empty;
  // With an empty index no candidate can be looked up, so a match from the second call has to come
  // from the cache in the pass. Clearing pass.m first keeps the old result from passing for a new
  // one.
  no_lists.index = &empty;
  pass.m = match{};
  ASSERT_TRUE(find_match(no_lists, pass, 1));
  EXPECT_EQ(pass.m.length, first.length);
  EXPECT_EQ(pass.m.position, first.position);
  EXPECT_EQ(pass.m.cost, first.cost);
}

TEST(FindMatch, NothingInTheLastTwoBytes) {
  bytes old_data = filler(300);
  put(old_data, 50, "ABCDEFGH");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGH"), {}, lists_kind::two_byte);
  // Position 5 leaves the three bytes FGH, the shortest match there is; 6 and 7 leave two bytes
  // and one.
  EXPECT_TRUE(search(f, 1, 5, 0, 0).found);
  EXPECT_FALSE(search(f, 1, 6, 0, 0).found);
  EXPECT_FALSE(search(f, 1, 7, 0, 0).found);
}

TEST(FindMatch, MinGainZeroAcceptsGainZero) {
  bytes old_data = filler(100000);
  // The # ends the match after four bytes, as the new file goes on with E.
  put(old_data, 90000, "ABCD#");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGH"), {}, lists_kind::two_byte);
  // 4 bytes 1000 after the cursor: cost 1 + 3, gain 0.
  outcome o = search(f, 1, 0, 90000 - 1000, 0);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.length - o.m.cost, 0);
  EXPECT_FALSE(search(f, 1, 0, 90000 - 1000, 1).found);
  // No candidate of three bytes at all.
  loaded_files g;
  load_files(g, filler(1000), text("ABCDEFGH"), {}, lists_kind::two_byte);
  EXPECT_FALSE(search(g, 1, 0, 0, 0).found);
}

TEST(FindMatch, WithoutPatchListsOnlyTheOldFileCounts) {
  bytes old_data = filler(300);
  put(old_data, 10, "ABCDE");
  bytes patch = filler(200, 2);
  put(patch, 20, "ABCDEFGHIJKL");
  loaded_files f;
  load_files(f, old_data, text("ABCDEFGHIJKL"), patch, lists_kind::two_byte);
  EXPECT_EQ(search(f, 1, 0, 0, 0).m.position, 300 + 20);
  // The patch lists refused: only the old candidate remains.
  std::free(f.index.patch_lists2);
  f.index.patch_lists2 = nullptr;
  f.index.patch_counts2 = nullptr;
  std::free(f.index.patch_lists);
  // Clearing this pointer matters beyond the free: search tests it to decide whether its suffix
  // index loses the patch side as well.
  f.index.patch_lists = nullptr;
  EXPECT_EQ(search(f, 1, 0, 0, 0).m.position, 10);
  // The same without any patch file.
  loaded_files g;
  load_files(g, old_data, text("ABCDEFGHIJKL"), {}, lists_kind::two_byte);
  EXPECT_EQ(search(g, 1, 0, 0, 0).m.position, 10);
}

// The zeros of the old file fill 1 to 70000, so a copy from p can have at most 70001 - p bytes. At
// 4465 that is 65536, costing 7 for a gain of 65529; 4466 is the first start limited to 65535,
// costing 4.
TEST(FindMatch, InsideRunsTheCheaperShorterCandidateWins) {
  // The old run of 70000 zeros against a new run of 65537: a copy of 65537
  // bytes costs 6 for its length, one of 65535 only 3. With the cursor at
  // 4460 the candidates from 4460 on are near: 65537 at 4460 gains 65530,
  // 65535 at 4466 gains 65531.
  bytes old_data(70002, 0x00);
  // The bytes around the runs differ from zero and from each other, so no match can reach past the
  // end of a run.
  old_data[0] = 0x01;
  old_data[70001] = 0x02;
  bytes new_data(65540, 0x00);
  new_data[65537] = 0x03;
  loaded_files f;
  load_files(f, old_data, new_data, {}, lists_kind::two_byte);
  for (int32_t type : {1, 4}) {
    coding_pass pass;
    pass.old_cursor = 4460;
    ASSERT_TRUE(find_match(f.input(), pass, type));
    EXPECT_EQ(pass.m.length, 65535);
    EXPECT_EQ(pass.m.position, 4466);
    EXPECT_EQ(pass.m.cost, 4);
  }
}
