// The copy at the cursor that answers a search without any table, against
// the plain walk: identical files, a new file that the old one begins or
// ends with, short files, lengths at the edges of the cost classes, a patch
// file that holds the new file, and repeats before the cursor that the walk
// takes first; and the sorting held back for a run of one copy, begun by
// the first search that needs the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "match/cursor_copy.h"
#include "match/finders.h"
#include "match/index.h"
#include "match/suffix_sorting.h"
#include "support/coder_walk.h"
#include "support/finder_inputs.h"
#include "support/reference_finders.h"

namespace {

struct pair_files {
  bytes old_data, new_data, patch;
};

bytes patch_of(const bytes& body) {
  bytes p(12 + body.size(), 0);
  put(p, 0, "MLX2");
  p[11] = 1;
  std::copy(body.begin(), body.end(), p.begin() + 12);
  return p;
}

bytes slice(const bytes& b, size_t from, size_t to) {
  return bytes(b.begin() + long(from), b.begin() + long(to));
}

bytes joined(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

enum class pair_kind {
  identical_text,
  identical_executable,
  identical_repeats,
  new_begins_old,
  new_ends_old,
  new_ends_like_old,
  patch_holds_new,
  patch_holds_most,
  short_files,
  three_bytes,
  repeat_before_cursor,
  longest_twice,
  longest_once,
  length_edges,
};

// The lengths around each edge of the length classes.
const int32_t edge_lengths[] = {0x3F, 0x40, 0x41, 0x42, 0x7F, 0x80, 0x81, 0x82, 0xFFFF, 0x10001};

pair_files make_pair(pair_kind kind, std::mt19937& rng) {
  pair_files f;
  switch (kind) {
    case pair_kind::identical_text:
      f.old_data = f.new_data = make_data(data_kind::text, 9000, rng);
      break;
    case pair_kind::identical_executable:
      f.old_data = f.new_data = make_data(data_kind::executable, 30000, rng);
      f.patch = make_patch_image(make_data(data_kind::executable, 3000, rng), 3000, rng);
      break;
    case pair_kind::identical_repeats:
      f.old_data = f.new_data = make_data(data_kind::repeats, 40000, rng);
      break;
    case pair_kind::new_begins_old:
      f.old_data = make_data(data_kind::text, 9000, rng);
      f.new_data = slice(f.old_data, 0, 5000);
      break;
    case pair_kind::new_ends_old:
      f.old_data = make_data(data_kind::text, 9000, rng);
      f.new_data = slice(f.old_data, 3000, 9000);
      break;
    case pair_kind::new_ends_like_old:
      f.old_data = make_data(data_kind::text, 9000, rng);
      f.new_data = joined({filler(700), slice(f.old_data, 4000, 9000)});
      break;
    case pair_kind::patch_holds_new:
      // Longer than 16 bits, a copy from near in the patch file costs less
      // than one from the cursor.
      f.old_data = f.new_data = make_data(data_kind::text, 70000, rng);
      f.patch = patch_of(f.new_data);
      break;
    case pair_kind::patch_holds_most:
      f.old_data = f.new_data = make_data(data_kind::text, 70000, rng);
      f.patch = patch_of(slice(f.new_data, 0, 69990));
      break;
    case pair_kind::short_files:
      f.old_data = text("abcdefgh");
      f.new_data = text("abcd");
      f.patch = patch_of(text("abcdefgh"));
      break;
    case pair_kind::three_bytes: f.old_data = f.new_data = text("xyz"); break;
    case pair_kind::repeat_before_cursor: {
      // The same bytes 600 on: a walk meets the first place before the
      // cursor, near enough for type 2 to cost as much.
      const bytes t = make_data(data_kind::text, 500, rng);
      f.old_data = joined({t, filler(100), t});
      f.new_data = t;
      break;
    }
    case pair_kind::longest_twice: {
      // Type 2's longest copy twice in a row: at the second, the walk
      // stops at the first place.
      const bytes r = make_data(data_kind::random, 0x3FFF, rng);
      f.old_data = f.new_data = joined({r, r, slice(r, 0, 100)});
      break;
    }
    case pair_kind::longest_once:
      f.old_data = f.new_data = make_data(data_kind::random, 0x3FFF, rng);
      break;
    case pair_kind::length_edges: break;
  }
  return f;
}

std::string pair_name(pair_kind kind) {
  switch (kind) {
    case pair_kind::identical_text: return "IdenticalText";
    case pair_kind::identical_executable: return "IdenticalExecutablesWithAPatchFile";
    case pair_kind::identical_repeats: return "IdenticalRepeats";
    case pair_kind::new_begins_old: return "TheOldFileBeginsWithTheNewOne";
    case pair_kind::new_ends_old: return "TheOldFileEndsWithTheNewOne";
    case pair_kind::new_ends_like_old: return "BothEndAlike";
    case pair_kind::patch_holds_new: return "ThePatchFileHoldsTheNewFile";
    case pair_kind::patch_holds_most: return "ThePatchFileHoldsAllButItsEnd";
    case pair_kind::short_files: return "ShortFiles";
    case pair_kind::three_bytes: return "ThreeBytes";
    case pair_kind::repeat_before_cursor: return "ARepeatBeforeTheCursor";
    case pair_kind::longest_twice: return "TheLongestCopyTwice";
    case pair_kind::longest_once: return "TheLongestCopyOnce";
    case pair_kind::length_edges: return "LengthsAtTheCostEdges";
  }
  return "Unknown";
}

const lists_kind cursor_indexes[] = {lists_kind::suffixes, lists_kind::suffixes_blocks,
                                     lists_kind::suffixes_interim, lists_kind::two_byte,
                                     lists_kind::one_byte};

// A pass as a coder makes it with both finders asked every question, and
// single searches at chosen places; every answer must be the walk's.
void compare_files(const pair_files& p, lists_kind lists,
                   const std::vector<std::pair<int32_t, int32_t>>& spots) {
  loaded_files f;
  load_files(f, p.old_data, p.new_data, p.patch, lists);
  const pass_input in = f.input();
  const pass_input plain = f.reference_input();
  for (int32_t type : {1, 2, 4})
    for (int32_t vary = -3; vary <= 3; ++vary) {
      SCOPED_TRACE("type " + std::to_string(type) + " vary " + std::to_string(vary));
      coding_pass a, b;
      a.min_gain = b.min_gain = 3 + vary;
      const walk_totals t = walk_as_coder(
          in.new_size, type == 2 ? 0x3FFF : 0xFFFFFF, [&](int32_t np, int32_t cursor, match& m) {
            const search_pair r = same_search(in, plain, a, b, type, np, cursor);
            if (!r.same) {
              ADD_FAILURE() << "new_pos " << np << " old_cursor " << cursor << ": shipped "
                            << r.shipped << " (" << a.m.length << " from " << a.m.position
                            << "), plain " << r.walked << " (" << b.m.length << " from "
                            << b.m.position << ")";
              return walk_answer::stop;
            }
            m = b.m;
            return r.walked ? walk_answer::copy : walk_answer::literal;
          });
      if (t.stopped) return;
      for (const auto& [np, cursor] : spots) {
        coding_pass x, y;
        x.new_pos = y.new_pos = np;
        x.old_cursor = y.old_cursor = cursor;
        x.min_gain = y.min_gain = 3 + vary;
        const bool got = find_match(in, x, type);
        const bool want = reference_find_match(plain, y, type);
        ASSERT_EQ(got, want) << "new_pos " << np << " cursor " << cursor;
        if (want) {
          EXPECT_EQ(x.m.length, y.m.length) << "new_pos " << np << " cursor " << cursor;
          EXPECT_EQ(x.m.position, y.m.position) << "new_pos " << np << " cursor " << cursor;
          EXPECT_EQ(x.m.cost, y.m.cost) << "new_pos " << np << " cursor " << cursor;
        }
      }
    }
}

class CopyAtTheCursor : public testing::TestWithParam<pair_kind> {};

}  // namespace

TEST_P(CopyAtTheCursor, GivesTheWalksAnswer) {
  std::mt19937 rng(7000 + uint32_t(GetParam()));
  if (GetParam() == pair_kind::length_edges) {
    // New files of each edge length, the old file beginning with it and
    // then holding its first bytes up to each edge below, at cheap places;
    // once more with those in the patch file.
    for (const int32_t length : edge_lengths) {
      const bytes n = make_data(data_kind::random, length, rng);
      bytes shorter;
      for (const int32_t edge : {0x40, 0x80, 0x10000})
        if (edge - 1 < length) shorter = joined({shorter, slice(n, 0, size_t(edge) - 1)});
      for (int in_patch = 0; in_patch < 2; ++in_patch) {
        pair_files p;
        p.new_data = n;
        p.old_data = in_patch ? joined({n, filler(300)}) : joined({n, shorter, filler(300)});
        if (in_patch) p.patch = patch_of(shorter);
        SCOPED_TRACE("length " + std::to_string(length) + (in_patch ? " patch file" : ""));
        for (const lists_kind lists : {lists_kind::suffixes, lists_kind::two_byte})
          compare_files(p, lists, {{0, 0}});
      }
    }
    return;
  }
  const pair_files p = make_pair(GetParam(), rng);
  const int32_t old_size = int32_t(p.old_data.size());
  const int32_t new_size = int32_t(p.new_data.size());
  // The start, the cursor where the old file goes on as the new one, and
  // the last searches of the new file with their cursors at the old file's
  // matching place and at its end.
  std::vector<std::pair<int32_t, int32_t>> spots = {{0, 0}};
  if (GetParam() == pair_kind::new_ends_old) spots.push_back({0, 3000});
  if (GetParam() == pair_kind::new_ends_like_old) spots.push_back({700, 4000});
  if (GetParam() == pair_kind::repeat_before_cursor) spots.push_back({0, 600});
  if (GetParam() == pair_kind::longest_twice) spots.push_back({0x3FFF, 0x3FFF});
  for (int32_t back : {3, 4, 100})
    if (new_size >= back) {
      spots.push_back({new_size - back, std::min(old_size - back, new_size - back)});
      spots.push_back({new_size - back, old_size - 1});
    }
  for (const lists_kind lists : cursor_indexes) {
    SCOPED_TRACE(std::to_string(int(lists)));
    compare_files(p, lists, spots);
  }
}

INSTANTIATE_TEST_SUITE_P(CursorCopy, CopyAtTheCursor,
                         testing::Values(pair_kind::identical_text, pair_kind::identical_executable,
                                         pair_kind::identical_repeats, pair_kind::new_begins_old,
                                         pair_kind::new_ends_old, pair_kind::new_ends_like_old,
                                         pair_kind::patch_holds_new, pair_kind::patch_holds_most,
                                         pair_kind::short_files, pair_kind::three_bytes,
                                         pair_kind::repeat_before_cursor, pair_kind::longest_twice,
                                         pair_kind::longest_once, pair_kind::length_edges),
                         [](const testing::TestParamInfo<pair_kind>& info) {
                           return pair_name(info.param);
                         });

namespace {

// Whether the copy at the cursor answers alone, for one search.
bool answers_alone(const pair_files& p, int32_t type, int32_t np, int32_t cursor, match& m) {
  file_view old_file;
  old_file.data = p.old_data.data();
  old_file.size = int32_t(p.old_data.size());
  file_view patch;
  patch.data = p.patch.data();
  patch.size = int32_t(p.patch.size());
  patch.base = old_file.size;
  patch.node_start = 12;
  const new_view wanted{p.new_data.data(), int32_t(p.new_data.size()), np};
  return cursor_copy_wins(old_file, p.patch.empty() ? nullptr : &patch, wanted, old_cost_kind(type),
                          patch_cost_kind(type), cursor, type == 2 ? 0x3FFF : 0xFFFFFF, m);
}

}  // namespace

// The differential tests above hold with or without the shortcut; these
// show it is taken where it should be, and not where the walk finds
// another answer.
TEST(CursorCopy, AnswersAloneOnlyWhereNothingElseCanWin) {
  std::mt19937 rng(7100);
  match m;
  const pair_files same = make_pair(pair_kind::identical_text, rng);
  for (int32_t type : {1, 2, 4}) {
    EXPECT_TRUE(answers_alone(same, type, 0, 0, m)) << type;
    EXPECT_EQ(m.position, 0);
    EXPECT_EQ(m.length, type == 2 ? std::min(0x3FFF, 9000) : 9000);
  }
  // The copy must reach the end of the pattern.
  EXPECT_FALSE(answers_alone(make_pair(pair_kind::new_ends_like_old, rng), 1, 0, 0, m));
  // The patch file holds the new file whole, and costs less there.
  EXPECT_FALSE(answers_alone(make_pair(pair_kind::patch_holds_new, rng), 1, 0, 0, m));
  EXPECT_TRUE(answers_alone(make_pair(pair_kind::patch_holds_most, rng), 1, 0, 0, m));
  // Type 1 pays more for the place before the cursor; type 2's near
  // stretch reaches back to it, and the walk meets it first.
  const pair_files repeat = make_pair(pair_kind::repeat_before_cursor, rng);
  EXPECT_TRUE(answers_alone(repeat, 1, 0, 600, m));
  EXPECT_EQ(m.position, 600);
  EXPECT_FALSE(answers_alone(repeat, 2, 0, 600, m));
  // A longest copy before the cursor would stop the walk.
  const pair_files twice = make_pair(pair_kind::longest_twice, rng);
  EXPECT_TRUE(answers_alone(twice, 2, 0, 0, m));
  EXPECT_FALSE(answers_alone(twice, 2, 0x3FFF, 0x3FFF, m));
}

namespace {

// An index whose sorting is held, as a run of one copy builds it.
void build_held(const bytes& old_data, position_index& index,
                sorting_hold hold = sorting_hold::all) {
  index_input in;
  in.mode = mode_1;
  in.old_data = old_data.data();
  in.old_size = int32_t(old_data.size()) - 1;
  in.sort_aside = true;
  in.hold = hold;
  build_index(in, index);
}

}  // namespace

TEST(HeldSorting, NeverBegunForARunOfOneCopy) {
  std::mt19937 rng(7200);
  bytes data = make_data(data_kind::executable, 1 << 20, rng);
  data.push_back(0);
  const int32_t size = int32_t(data.size()) - 1;
  position_index index;
  build_held(data, index);
  ASSERT_NE(index.sorting, nullptr);
  pass_input in;
  in.old_data = in.new_data = data.data();
  in.old_size = in.new_size = size;
  in.index = &index;
  coding_pass pass;
  ASSERT_TRUE(find_match(in, pass, 1));
  EXPECT_EQ(pass.m.length, size);
  EXPECT_EQ(pass.m.position, 0);
  EXPECT_FALSE(sorting_begun(index.sorting));
  EXPECT_FALSE(suffixes_ready(index.old_suffixes));
  // Released without ever being begun.
  release_index(index);
}

namespace {

// A pass of one type over the files with both finders, the shipped one on
// `index`; true when every answer was the walk's.
bool same_pass(const loaded_files& f, const position_index& index, int32_t type) {
  pass_input in = f.input();
  in.index = &index;
  const pass_input plain = f.reference_input();
  coding_pass a, b;
  const walk_totals t = walk_as_coder(
      in.new_size, type == 2 ? 0x3FFF : 0xFFFFFF, [&](int32_t np, int32_t cursor, match& m) {
        const search_pair r = same_search(in, plain, a, b, type, np, cursor);
        if (!r.same) {
          ADD_FAILURE() << "new_pos " << np << " old_cursor " << cursor;
          return walk_answer::stop;
        }
        m = b.m;
        return r.walked ? walk_answer::copy : walk_answer::literal;
      });
  return !t.stopped;
}

}  // namespace

// Identical files longer than type 2's longest copy: the block table
// answers the searches after the first, and the short walks at the end;
// the sort held back is never begun.
TEST(HeldSorting, TheSortNeverBegunWhereTheBlockTableAnswers) {
  std::mt19937 rng(7203);
  const bytes data = make_data(data_kind::random, 1 << 20, rng);
  loaded_files f;
  load_files(f, data, data, bytes{}, lists_kind::two_byte);
  position_index index;
  build_held(f.old_buf, index, sorting_hold::sorters);
  EXPECT_TRUE(aids_begun(index.sorting));
  EXPECT_TRUE(same_pass(f, index, 2));
  EXPECT_FALSE(sorting_begun(index.sorting));
  release_index(index);
}

namespace {
class HeldThenBegun : public testing::TestWithParam<sorting_hold> {};
}  // namespace

TEST_P(HeldThenBegun, ByTheFirstSearchThatNeedsTheTables) {
  std::mt19937 rng(7201);
  bytes old_data = make_data(data_kind::executable, 1 << 20, rng);
  bytes new_data = edit_data(old_data, 5000, rng);
  new_data.resize(60000);
  loaded_files f;
  load_files(f, old_data, new_data, bytes{}, lists_kind::two_byte);
  position_index index;
  build_held(f.old_buf, index, GetParam());
  EXPECT_EQ(aids_begun(index.sorting), GetParam() == sorting_hold::sorters);
  EXPECT_TRUE(same_pass(f, index, 1));
  EXPECT_TRUE(aids_begun(index.sorting));
  EXPECT_TRUE(sorting_begun(index.sorting));
  wait_for_suffixes(index);
  EXPECT_TRUE(suffixes_ready(index.old_suffixes));
  release_index(index);
}

INSTANTIATE_TEST_SUITE_P(HeldSorting, HeldThenBegun,
                         testing::Values(sorting_hold::all, sorting_hold::sorters),
                         [](const testing::TestParamInfo<sorting_hold>& info) {
                           return info.param == sorting_hold::all ? "All" : "TheSortAlone";
                         });

TEST(HeldSorting, WaitedForIsBegunAndFinished) {
  std::mt19937 rng(7202);
  bytes data = make_data(data_kind::text, 1 << 20, rng);
  data.push_back(0);
  position_index index;
  build_held(data, index);
  EXPECT_FALSE(sorting_begun(index.sorting));
  wait_for_suffixes(index);
  ASSERT_TRUE(suffixes_ready(index.old_suffixes));
  const suffix_table& t = index.old_suffixes;
  for (int32_t i = 1; i < t.count; i += 997) {
    const int32_t a = t.sorted[i - 1], b = t.sorted[i];
    const int32_t n = t.count;
    EXPECT_TRUE(std::lexicographical_compare(data.begin() + a, data.begin() + n, data.begin() + b,
                                             data.begin() + n))
        << i;
  }
  release_index(index);
}
