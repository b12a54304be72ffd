// The MODE 3 finder on inputs built for one rule each, with every search
// way; every case is also held against the plain walk.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "match/finders.h"
#include "support/finder_inputs.h"
#include "support/reference_finders.h"

namespace {

const lists_kind all_ways[] = {lists_kind::none, lists_kind::one_byte, lists_kind::two_byte};

struct outcome {
  bool found = false;
  match m;
};

// The same search with each way of the index; all must agree with the plain
// walk and with each other.
outcome search(const bytes& old_data, const bytes& new_data, int32_t new_pos, int32_t cursor,
               int32_t min_block) {
  outcome first;
  for (lists_kind way : all_ways) {
    loaded_files f;
    load_files(f, old_data, new_data, {}, way, 3);
    coding_pass a, b;
    a.new_pos = b.new_pos = new_pos;
    a.old_cursor = b.old_cursor = cursor;
    a.min_block = b.min_block = min_block;
    outcome o;
    o.found = find_match_mode3(f.input(), a);
    o.m = a.m;
    bool want = reference_find_match_mode3(f.input(), b);
    EXPECT_EQ(o.found, want);
    if (want) {
      EXPECT_EQ(a.m.length, b.m.length);
      EXPECT_EQ(a.m.position, b.m.position);
      EXPECT_EQ(a.m.cost, b.m.cost);
    }
    if (way == lists_kind::none) {
      first = o;
    } else {
      EXPECT_EQ(o.found, first.found);
      if (o.found) {
        EXPECT_EQ(o.m.position, first.m.position);
        EXPECT_EQ(o.m.length, first.m.length);
      }
    }
  }
  return first;
}

const std::string twelve = "ABCDEFGHIJKL";

}  // namespace

TEST(Mode3, TheWindowStartsAtZeroBelowCursor0x4000) {
  bytes old_data = filler(0x10000);
  put(old_data, 0, twelve);
  outcome o = search(old_data, text(twelve), 0, 0x3FFF, 10);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 0);
}

TEST(Mode3, TheWindowReaches0x4000BackAnd0xBFFEForward) {
  const int32_t cursor = 0x8000;
  for (int32_t at : {cursor - 0x4000, cursor - 0x4001, cursor + 0xBFFE, cursor + 0xBFFF}) {
    SCOPED_TRACE(at);
    bytes old_data = filler(0x20000);
    put(old_data, size_t(at), twelve);
    outcome o = search(old_data, text(twelve), 0, cursor, 10);
    bool inside = at >= cursor - 0x4000 && at < cursor + 0xBFFF;
    EXPECT_EQ(o.found, inside);
    if (inside) {
      EXPECT_EQ(o.m.position, at);
      EXPECT_EQ(o.m.cost, 4);
    }
  }
}

TEST(Mode3, AnOldFileOfMinBlockBytesGivesNothing) {
  for (int32_t size : {10, 9}) {
    bytes same = text(std::string(twelve, 0, size_t(size)));
    EXPECT_FALSE(search(same, same, 0, 0, 10).found);
  }
  bytes eleven = text(std::string(twelve, 0, 11));
  EXPECT_TRUE(search(eleven, eleven, 0, 0, 10).found);
}

TEST(Mode3, TooFewNewBytesLeftGivesNothing) {
  bytes old_data = filler(200);
  put(old_data, 50, twelve);
  bytes new_data = text(twelve);
  EXPECT_TRUE(search(old_data, new_data, 2, 0, 10).found);
  EXPECT_FALSE(search(old_data, new_data, 3, 0, 10).found);
  EXPECT_FALSE(search(old_data, new_data, 11, 0, 10).found);
}

TEST(Mode3, PositionCostAroundTheCursor) {
  const int32_t cursor = 1000;
  struct row {
    int32_t at, cost;
  };
  for (row r : {row{cursor + 254, 2}, row{cursor + 255, 4}, row{cursor - 1, 4}, row{cursor, 2}}) {
    SCOPED_TRACE(r.at);
    bytes old_data = filler(3000);
    put(old_data, size_t(r.at), twelve);
    outcome o = search(old_data, text(twelve), 0, cursor, 10);
    ASSERT_TRUE(o.found);
    EXPECT_EQ(o.m.position, r.at);
    EXPECT_EQ(o.m.cost, r.cost);
  }
}

TEST(Mode3, SelectionComesBeforeAcceptance) {
  // 9 bytes at cursor + 10 (value 7) beat 10 bytes at cursor - 100 (value 6),
  // and are then too short.
  const int32_t cursor = 1000;
  bytes old_data = filler(3000);
  put(old_data, size_t(cursor - 100), "ABCDEFGHIJ");
  put(old_data, size_t(cursor + 10), "ABCDEFGHI");
  EXPECT_FALSE(search(old_data, text(twelve), 0, cursor, 10).found);
  // Without the short one the long one is returned.
  old_data = filler(3000);
  put(old_data, size_t(cursor - 100), "ABCDEFGHIJ");
  outcome o = search(old_data, text(twelve), 0, cursor, 10);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, cursor - 100);
}

TEST(Mode3, EqualValuesGoToTheLowerPosition) {
  bytes old_data = filler(3000);
  put(old_data, 300, twelve);
  put(old_data, 2000, twelve);
  outcome o = search(old_data, text(twelve), 0, 0, 10);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 300);
}

TEST(Mode3, AMatchJustBelowHiRunsToTheEndOfTheOldFile) {
  // hi = old size - min_block; a candidate at hi - 1 has min_block + 1 bytes.
  bytes old_data = filler(500);
  put(old_data, 500 - 11, "ABCDEFGHIJK");
  outcome o = search(old_data, text(twelve), 0, 400, 10);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.m.position, 489);
  EXPECT_EQ(o.m.length, 11);
  put(old_data, 500 - 10, "ABCDEFGHIJ");
  EXPECT_FALSE(search(old_data, text(twelve), 0, 400, 10).found);
}

TEST(Mode3, TheCacheAnswersASecondCall) {
  bytes old_data = filler(300);
  put(old_data, 50, twelve);
  loaded_files f;
  load_files(f, old_data, text(twelve), {}, lists_kind::two_byte, 3);
  coding_pass pass;
  ASSERT_TRUE(find_match_mode3(f.input(), pass));
  match first = pass.m;
  pass_input changed = f.input();
  position_index empty;
  changed.index = &empty;
  bytes other = filler(300, 9);
  changed.old_data = other.data();
  ASSERT_TRUE(find_match_mode3(changed, pass));
  EXPECT_EQ(pass.m.position, first.position);
  EXPECT_EQ(pass.m.length, first.length);
}

TEST(Mode3, TheSearchStopsAtTheFirstCandidateOf0xFFFFFFBytes) {
  // A pattern of period 256: every 256th position holds a candidate of the
  // maximum length. With the cursor at 256 the one at 0 costs 9 and the one
  // at 256 only 7, but the walk stops at the first.
  const int32_t maximum = 0xFFFFFF;
  bytes old_data(size_t(maximum) + 0x300);
  for (size_t i = 0; i < old_data.size(); ++i) old_data[i] = uint8_t((i & 0xFF) * 7);
  bytes new_data(old_data.begin(), old_data.begin() + maximum + 20);
  loaded_files f;
  load_files(f, old_data, new_data, {}, lists_kind::none, 3);
  coding_pass pass;
  pass.old_cursor = 256;
  ASSERT_TRUE(find_match_mode3(f.input(), pass));
  EXPECT_EQ(pass.m.length, maximum);
  EXPECT_EQ(pass.m.position, 0);
  EXPECT_EQ(pass.m.cost, 9);
}

TEST(Mode3, InsideRunsTheCheaperShorterCandidateWins) {
  // As for type 1: at the cursor 4460, 65537 bytes cost 7, 65535 bytes from
  // 4466 cost 4.
  bytes old_data(70002, 0x00);
  old_data[0] = 0x01;
  old_data[70001] = 0x02;
  bytes new_data(65540, 0x00);
  new_data[65537] = 0x03;
  for (lists_kind way : all_ways) {
    loaded_files f;
    load_files(f, old_data, new_data, {}, way, 3);
    coding_pass pass;
    pass.old_cursor = 4460;
    ASSERT_TRUE(find_match_mode3(f.input(), pass));
    EXPECT_EQ(pass.m.length, 65535);
    EXPECT_EQ(pass.m.position, 4466);
    EXPECT_EQ(pass.m.cost, 4);
  }
}

TEST(Mode3, InARunALengthBelow0x10000CanBeatOneAbove) {
  // An old run of exactly 0xFFFF zero bytes from 0x3000, then the byte that
  // follows the new run as well: from 0x3000 the copy is 0x10000 bytes long
  // and costs 9 (value 0xFFF7); from 0x3001 it is 0xFFFE bytes and costs 6
  // (value 0xFFF8), although the run grows shorter.
  const int32_t run_at = 0x3000;
  bytes old_data = filler(run_at + 0xFFFF + 0x8000, 3);
  std::fill(old_data.begin() + run_at, old_data.begin() + run_at + 0xFFFF, 0x00);
  old_data[run_at + 0xFFFF] = 0x41;
  old_data[run_at + 0xFFFF + 1] = 0x42;
  bytes new_data(0xFFFF, 0x00);
  new_data.push_back(0x41);
  new_data.push_back(0x43);
  for (lists_kind way : all_ways) {
    loaded_files f;
    load_files(f, old_data, new_data, {}, way, 3);
    coding_pass pass;
    pass.old_cursor = run_at + 0x2000;
    ASSERT_TRUE(find_match_mode3(f.input(), pass));
    EXPECT_EQ(pass.m.length, 0xFFFE);
    EXPECT_EQ(pass.m.position, run_at + 1);
    EXPECT_EQ(pass.m.cost, 6);
  }
}

TEST(Mode3, ARunThatBeginsBelowTheWindow) {
  // A zero run over [0x8000, 0xB000) and new zero runs shorter and longer
  // than what the window holds of it; the cursor walks so that the window
  // begins before the run, at its start, inside it and past it, and back.
  bytes old_data = filler(0x30000, 5);
  std::fill(old_data.begin() + 0x8000, old_data.begin() + 0xB000, 0x00);
  bytes new_data(100, 0x00);
  bytes gap = filler(50, 6);
  new_data.insert(new_data.end(), gap.begin(), gap.end());
  new_data.insert(new_data.end(), 0x900, 0x00);
  new_data.insert(new_data.end(), gap.begin(), gap.end());
  new_data.insert(new_data.end(), 20, 0x00);
  new_data.insert(new_data.end(), gap.begin(), gap.end());
  const int32_t starts[] = {0, 150, 151, 150 + 0x900 - 30, 150 + 0x900 + 50};
  const int32_t cursors[] = {0x7000, 0xC000, 0xC001, 0xD000,         0xE000, 0xEF00,
                             0xF000, 0xEFF0, 0xD000, 0xC000 - 0x100, 0x6000, 0xE800};
  for (lists_kind way : {lists_kind::none, lists_kind::two_byte}) {
    loaded_files f;
    load_files(f, old_data, new_data, {}, way, 3);
    coding_pass a, b;
    for (int32_t cursor : cursors) {
      for (int32_t np : starts) {
        a.new_pos = b.new_pos = np;
        a.old_cursor = b.old_cursor = cursor;
        bool want = reference_find_match_mode3(f.input(), b);
        ASSERT_EQ(find_match_mode3(f.input(), a), want) << "cursor " << cursor << " new_pos " << np;
        if (want) {
          EXPECT_EQ(a.m.length, b.m.length);
          EXPECT_EQ(a.m.position, b.m.position);
        }
      }
    }
  }
}
