// The shipped finders against the plain walks: at every position a coder
// asks, on generated inputs of many kinds, both must give the same answer
// and, when they find one, the same match.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/seams.h"
#include "match/finders.h"
#include "match/gram_table.h"
#include "match/index.h"
#include "match/suffix_sorting.h"
#include "support/coder_walk.h"
#include "support/finder_inputs.h"
#include "support/reference_finders.h"

namespace {

using finder = std::function<bool(const pass_input&, coding_pass&)>;

const char* kind_name(data_kind k) {
  switch (k) {
    case data_kind::random: return "random";
    case data_kind::text: return "text";
    case data_kind::runs: return "runs";
    case data_kind::executable: return "executable";
    default: return "repeats";
  }
}

struct pass_stats {
  long searches = 0;
  long matches = 0;
  bool failed = false;
};

// A pass as a coder makes it (walk_as_coder), with both finders asked every
// question; the first disagreement fails the test and ends the pass.
// `plain` holds the same files as `in`, indexed for the plain walk.
pass_stats compare_pass(const pass_input& in, const pass_input& plain, int32_t min_gain,
                        int32_t min_block, int32_t run_limit, const finder& shipped,
                        const finder& reference, bool (*stop_waiting)(void*) = nullptr) {
  coding_pass a, b;
  a.stop_waiting = stop_waiting;
  a.min_gain = b.min_gain = min_gain;
  a.min_block = b.min_block = min_block;
  const walk_totals t =
      walk_as_coder(in.new_size, run_limit, [&](int32_t np, int32_t cursor, match& m) {
        a.new_pos = b.new_pos = np;
        a.old_cursor = b.old_cursor = cursor;
        bool got = shipped(in, a);
        bool want = reference(plain, b);
        if (got != want || (want && (a.m.length != b.m.length || a.m.position != b.m.position ||
                                     a.m.cost != b.m.cost))) {
          ADD_FAILURE() << "new_pos " << np << " old_cursor " << cursor << ": shipped " << got
                        << " (" << a.m.length << " from " << a.m.position << " cost " << a.m.cost
                        << "), plain " << want << " (" << b.m.length << " from " << b.m.position
                        << " cost " << b.m.cost << ")";
          return walk_answer::stop;
        }
        m = b.m;
        return want ? walk_answer::copy : walk_answer::literal;
      });
  pass_stats st;
  st.searches = t.searches;
  st.matches = t.copies;
  st.failed = t.stopped;
  return st;
}

// One search at a chosen position and cursor, as no coder pass might reach.
void compare_at(const pass_input& in, const pass_input& plain, int32_t type, int32_t np,
                int32_t cursor, int32_t vary) {
  coding_pass a, b;
  a.new_pos = b.new_pos = np;
  a.old_cursor = b.old_cursor = cursor;
  a.min_gain = b.min_gain = 3 + vary;
  a.min_block = b.min_block = 10 + vary;
  bool got = type == 3 ? find_match_mode3(in, a) : find_match(in, a, type);
  bool want =
      type == 3 ? reference_find_match_mode3(plain, b) : reference_find_match(plain, b, type);
  ASSERT_EQ(got, want) << "new_pos " << np << " cursor " << cursor << " vary " << vary;
  if (want) {
    EXPECT_EQ(a.m.length, b.m.length);
    EXPECT_EQ(a.m.position, b.m.position);
    EXPECT_EQ(a.m.cost, b.m.cost);
  }
}

finder shipped_of(int32_t type) {
  if (type == 3)
    return [](const pass_input& in, coding_pass& p) { return find_match_mode3(in, p); };
  return [type](const pass_input& in, coding_pass& p) { return find_match(in, p, type); };
}

finder reference_of(int32_t type) {
  if (type == 3)
    return [](const pass_input& in, coding_pass& p) { return reference_find_match_mode3(in, p); };
  return [type](const pass_input& in, coding_pass& p) { return reference_find_match(in, p, type); };
}

void compare_all_vary(const loaded_files& f, int32_t type, const std::string& what) {
  for (int32_t vary = -3; vary <= 3; ++vary) {
    SCOPED_TRACE(what + " type " + std::to_string(type) + " vary " + std::to_string(vary));
    pass_stats st =
        compare_pass(f.input(), f.reference_input(), 3 + vary, 10 + vary,
                     type == 2 ? 0x3FFF : 0xFFFFFF, shipped_of(type), reference_of(type));
    if (st.failed) return;
  }
}

const data_kind all_kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                               data_kind::executable, data_kind::repeats};

// The indexes that MODE 1, 2 and 4 may search, each a test of its own in
// the tables below so that they run side by side and none nears the time
// limit under the sanitizers.
const std::vector<lists_kind> index_kinds = {
    lists_kind::suffixes, lists_kind::suffixes_without_common, lists_kind::suffixes_wide_keys,
    lists_kind::two_byte, lists_kind::one_byte};
const lists_kind a_small_files_table = lists_kind::suffixes_small;
// The block table stands in for the suffixes while they are sorted, and
// the gram table beside it or alone.
const lists_kind the_block_table = lists_kind::suffixes_blocks;
const lists_kind the_gram_table = lists_kind::suffixes_grams;
const lists_kind both_tables = lists_kind::suffixes_interim;

bool stands_in(lists_kind k) {
  return k == the_block_table || k == the_gram_table || k == both_tables;
}

std::string index_name(lists_kind k) {
  switch (k) {
    case lists_kind::suffixes: return " sorted suffixes";
    case lists_kind::suffixes_without_common: return " sorted suffixes without common lengths";
    case lists_kind::suffixes_wide_keys: return " sorted suffixes with wide keys";
    case lists_kind::suffixes_small: return " sorted suffixes as a small file has them";
    case lists_kind::suffixes_blocks: return " block table while the suffixes are sorted";
    case lists_kind::suffixes_grams: return " gram table while the suffixes are sorted";
    case lists_kind::suffixes_interim:
      return " block and gram tables while the suffixes are sorted";
    case lists_kind::one_byte: return " one-byte lists";
    default: return " two-byte lists";
  }
}

// The name of a table's row: "On/SortedSuffixes", "On/TheBlockTable".
std::string index_label(const testing::TestParamInfo<lists_kind>& info) {
  switch (info.param) {
    case lists_kind::suffixes: return "SortedSuffixes";
    case lists_kind::suffixes_without_common: return "SortedSuffixesWithoutCommonLengths";
    case lists_kind::suffixes_wide_keys: return "SortedSuffixesWithWideKeys";
    case lists_kind::suffixes_small: return "ASmallFilesTable";
    case lists_kind::suffixes_blocks: return "TheBlockTable";
    case lists_kind::suffixes_grams: return "TheGramTable";
    case lists_kind::suffixes_interim: return "TheBlockAndGramTables";
    case lists_kind::one_byte: return "OneByteLists";
    case lists_kind::two_byte: return "TwoByteLists";
    case lists_kind::none: return "NoLists";
    case lists_kind::suffixes_sorting: return "SuffixesWhileSorted";
    case lists_kind::suffixes_gated: return "SuffixesSortedAfterTheGramTable";
  }
  return "Unknown";
}

// The index a test of a table runs on.
using on_index = testing::TestWithParam<lists_kind>;

// The index and the kind of data of a test of a table whose cases are many.
using on_index_for = testing::TestWithParam<std::tuple<lists_kind, data_kind>>;

// "On/TwoByteListsForText".
std::string index_and_kind_label(
    const testing::TestParamInfo<std::tuple<lists_kind, data_kind>>& info) {
  const lists_kind lists = std::get<0>(info.param);
  const data_kind kind = std::get<1>(info.param);
  std::string name = index_label(testing::TestParamInfo<lists_kind>(lists, info.index)) + "For";
  switch (kind) {
    case data_kind::random: return name + "Random";
    case data_kind::text: return name + "Text";
    case data_kind::runs: return name + "Runs";
    case data_kind::executable: return name + "Executables";
    default: return name + "Repeats";
  }
}

// One pass of each of MODE 1, 2 and 4 on its own thread, at once, each
// held against the walk.
void compare_passes_side_by_side(const pass_input& in, const pass_input& plain) {
  std::vector<std::thread> passes;
  for (int32_t type : {1, 2, 4})
    passes.emplace_back([&in, &plain, type] {
      compare_pass(in, plain, 3, 10, type == 2 ? 0x3FFF : 0xFFFFFF, shipped_of(type),
                   reference_of(type));
    });
  for (std::thread& t : passes) t.join();
}

}  // namespace

// How GoogleTest shows a table's row.
static void PrintTo(lists_kind k, std::ostream* out) { *out << index_name(k).substr(1); }
static void PrintTo(data_kind k, std::ostream* out) { *out << kind_name(k); }

// The files are drawn in one sequence over the five indexes of
// index_kinds, so that each of them gets files of its own; the small files
// table and the block table draw theirs alone.
namespace {
class TypesOneTwoFourOnEveryKindOfData : public on_index {};
}  // namespace

TEST_P(TypesOneTwoFourOnEveryKindOfData, On) {
  const lists_kind only = GetParam();
  const bool shared_draw =
      std::find(index_kinds.begin(), index_kinds.end(), only) != index_kinds.end();
  const std::vector<lists_kind> drawn_for = shared_draw ? index_kinds : std::vector{only};
  std::mt19937 rng(1234);
  for (data_kind kind : all_kinds) {
    for (int with_patch = 0; with_patch < 2; ++with_patch) {
      for (lists_kind lists : drawn_for) {
        bytes old_data = make_data(kind, 6000, rng);
        bytes new_data = edit_data(old_data, 120, rng);
        bytes patch =
            with_patch ? make_patch_image(edit_data(new_data, 200, rng), 3000, rng) : bytes{};
        if (lists != only) continue;
        loaded_files f;
        load_files(f, old_data, new_data, patch, lists);
        std::string what =
            std::string(kind_name(kind)) + (with_patch ? " with patch" : "") + index_name(lists);
        for (int32_t type : {1, 2, 4}) compare_all_vary(f, type, what);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FinderDiff, TypesOneTwoFourOnEveryKindOfData,
                         testing::Values(lists_kind::suffixes, lists_kind::suffixes_without_common,
                                         lists_kind::suffixes_wide_keys, lists_kind::two_byte,
                                         lists_kind::one_byte, a_small_files_table, the_block_table,
                                         the_gram_table, both_tables),
                         index_label);

TEST(FinderDiff, ModeThreeOnEveryKindOfDataAndEverySearchWay) {
  std::mt19937 rng(99);
  for (data_kind kind : all_kinds) {
    for (lists_kind lists : {lists_kind::none, lists_kind::one_byte, lists_kind::two_byte}) {
      bytes old_data = make_data(kind, 9000, rng);
      bytes new_data = edit_data(old_data, 150, rng);
      loaded_files f;
      load_files(f, old_data, new_data, {}, lists, 3);
      const char* way = lists == lists_kind::none       ? " linear"
                        : lists == lists_kind::one_byte ? " one-byte"
                                                        : " two-byte";
      compare_all_vary(f, 3, std::string(kind_name(kind)) + way);
    }
  }
}

// One test per search way and kind of data; the kinds draw their files in
// turn from one sequence.
namespace {
class ModeThreeWindowsOfALargeOldFile : public on_index_for {};
}  // namespace

TEST_P(ModeThreeWindowsOfALargeOldFile, On) {
  const auto [lists, wanted] = GetParam();
  std::mt19937 rng(7);
  for (data_kind kind : {data_kind::text, data_kind::executable}) {
    bytes old_data = make_data(kind, 200000, rng);
    bytes new_data = edit_data(old_data, 700, rng);
    if (kind != wanted) continue;
    loaded_files f;
    load_files(f, old_data, new_data, {}, lists, 3);
    SCOPED_TRACE(kind_name(kind));
    compare_pass(f.input(), f.reference_input(), 3, 10, 0xFFFFFF, shipped_of(3), reference_of(3));
  }
}

INSTANTIATE_TEST_SUITE_P(FinderDiff, ModeThreeWindowsOfALargeOldFile,
                         testing::Combine(testing::Values(lists_kind::none, lists_kind::two_byte),
                                          testing::Values(data_kind::text, data_kind::executable)),
                         index_and_kind_label);

// A pass starts while the tables are sorted and their aids filled on other
// threads: it walks, then searches the tables once each is published, with
// the same answers throughout (and, under ThreadSanitizer, no race).
TEST(FinderDiff, SearchesWhileTheTablesAreSorted) {
  std::mt19937 rng(909);
  bytes old_data = make_data(data_kind::executable, 1500000, rng);
  bytes new_data = edit_data(old_data, 4000, rng);
  new_data.resize(200000);
  bytes patch = make_patch_image(make_data(data_kind::executable, 300000, rng), 300000, rng);
  for (int32_t type : {1, 2}) {
    loaded_files f;
    load_files(f, old_data, new_data, patch, lists_kind::suffixes_sorting);
    SCOPED_TRACE("type " + std::to_string(type));
    compare_pass(f.input(), f.reference_input(), 3, 10, type == 2 ? 0x3FFF : 0xFFFFFF,
                 shipped_of(type), reference_of(type));
  }
}

// A search that stops waiting for the tables walks the file, with the same
// answers as one that waits.
TEST(FinderDiff, SearchesThatStopWaitingForTheTablesWalk) {
  std::mt19937 rng(911);
  bytes old_data = make_data(data_kind::text, 1500000, rng);
  bytes new_data = edit_data(old_data, 3000, rng);
  new_data.resize(150000);
  bytes patch = make_patch_image(make_data(data_kind::text, 300000, rng), 300000, rng);
  for (int32_t type : {1, 4}) {
    loaded_files f;
    load_files(f, old_data, new_data, patch, lists_kind::suffixes_sorting);
    SCOPED_TRACE("type " + std::to_string(type));
    compare_pass(f.input(), f.reference_input(), 3, 10, 0xFFFFFF, shipped_of(type),
                 reference_of(type), [](void*) { return true; });
  }
}

// The new file is pieces of both files in shuffled order, so the cursor
// jumps and positions of every cost class and the patch file take part.
// One test per index and kind of data; the kinds draw their files in turn
// from one sequence.
namespace {

const data_kind far_away_kinds[] = {data_kind::text, data_kind::executable, data_kind::runs};

struct far_away_files {
  bytes old_data, patch, new_data;
};

far_away_files draw_far_away(data_kind kind, std::mt19937& rng) {
  far_away_files f;
  f.old_data = make_data(kind, 30000, rng);
  bytes other = make_data(kind, 20000, rng);
  f.patch = make_patch_image(other, 20000, rng);
  while (f.new_data.size() < 30000) {
    const bytes& src = std::uniform_int_distribution<int>(0, 2)(rng) ? f.old_data : f.patch;
    size_t from = std::uniform_int_distribution<size_t>(0, src.size() - 1)(rng);
    size_t len = std::min(src.size() - from, std::uniform_int_distribution<size_t>(1, 900)(rng));
    f.new_data.insert(f.new_data.end(), src.begin() + long(from), src.begin() + long(from + len));
  }
  return f;
}

class CopiesFromFarAwayAndFromThePatchFile : public on_index_for {};

}  // namespace

TEST_P(CopiesFromFarAwayAndFromThePatchFile, On) {
  const auto [lists, wanted] = GetParam();
  std::mt19937 rng(4711);
  for (data_kind kind : far_away_kinds) {
    const far_away_files files = draw_far_away(kind, rng);
    if (kind != wanted) continue;
    loaded_files f;
    load_files(f, files.old_data, files.new_data, files.patch, lists);
    for (int32_t type : {1, 2, 4}) compare_all_vary(f, type, kind_name(kind) + index_name(lists));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FinderDiff, CopiesFromFarAwayAndFromThePatchFile,
    testing::Combine(testing::Values(lists_kind::suffixes, lists_kind::suffixes_without_common,
                                     lists_kind::suffixes_wide_keys, lists_kind::two_byte,
                                     lists_kind::one_byte, a_small_files_table, the_block_table,
                                     the_gram_table, both_tables),
                     testing::ValuesIn(far_away_kinds)),
    index_and_kind_label);

// Type 2 stops at 0x3FFF bytes. Long identical stretches in the old file
// and in the patch file make the stop tests decide; values of min_gain near
// and above 0x3FFF minus the costs leave candidates of the maximum length
// that min_gain refuses. One test per index and VARY.
namespace {
class MaximumLengthStopsAndLargeVary
    : public testing::TestWithParam<std::tuple<lists_kind, int32_t>> {};
}  // namespace

TEST_P(MaximumLengthStopsAndLargeVary, On) {
  const auto [lists, vary] = GetParam();
  std::mt19937 rng(31337);
  bytes old_data = make_data(data_kind::random, 50000, rng);
  bytes new_data = edit_data(old_data, 9000, rng);
  bytes patch = make_patch_image(new_data, 1, rng);
  patch.insert(patch.end(), new_data.begin(), new_data.begin() + 25000);
  patch.insert(patch.end(), old_data.begin() + 10000, old_data.begin() + 30000);
  loaded_files f;
  load_files(f, old_data, new_data, patch, lists);
  SCOPED_TRACE("vary " + std::to_string(vary) + index_name(lists));
  compare_pass(f.input(), f.reference_input(), 3 + vary, 10 + vary, 0x3FFF, shipped_of(2),
               reference_of(2));
}

INSTANTIATE_TEST_SUITE_P(
    FinderDiff, MaximumLengthStopsAndLargeVary,
    testing::Combine(testing::Values(lists_kind::two_byte, lists_kind::one_byte,
                                     lists_kind::suffixes, lists_kind::suffixes_without_common,
                                     lists_kind::suffixes_wide_keys, a_small_files_table,
                                     the_block_table, the_gram_table, both_tables),
                     testing::Values(0, 16372, 16374, 16376, 16378, 16381)),
    [](const testing::TestParamInfo<std::tuple<lists_kind, int32_t>>& info) {
      return index_label(testing::TestParamInfo<lists_kind>(std::get<0>(info.param), info.index)) +
             "AtVary" + std::to_string(std::get<1>(info.param));
    });

// The same files on every index, one test per index and kind of data (the
// kinds draw their files in turn from one sequence); MODE 3 searches no
// sorted suffixes, so it runs with the first three only, and a large VARY
// asks for long copies, which the block table serves.
namespace {
class LargeVaryOnEveryKindOfData : public on_index_for {};
}  // namespace

TEST_P(LargeVaryOnEveryKindOfData, On) {
  const auto [lists, wanted] = GetParam();
  const std::vector<int32_t> types = lists == a_small_files_table || stands_in(lists)
                                         ? std::vector{1, 2, 4}
                                         : std::vector{1, 2, 4, 3};
  std::mt19937 rng(2024);
  for (data_kind kind : all_kinds) {
    bytes old_data = make_data(kind, kind == data_kind::random ? 40000 : 5000, rng);
    bytes new_data = edit_data(old_data, 2000, rng);
    bytes patch = make_patch_image(new_data, 4000, rng);
    if (kind != wanted) continue;
    for (int32_t type : types) {
      loaded_files f;
      load_files(f, old_data, new_data, patch, type == 3 ? lists_kind::two_byte : lists);
      for (int32_t vary : {20, 150, 1000, 30000}) {
        SCOPED_TRACE(std::string(kind_name(kind)) + index_name(lists) + " type " +
                     std::to_string(type) + " vary " + std::to_string(vary));
        pass_stats st =
            compare_pass(f.input(), f.reference_input(), 3 + vary, 10 + vary,
                         type == 2 ? 0x3FFF : 0xFFFFFF, shipped_of(type), reference_of(type));
        if (st.failed) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FinderDiff, LargeVaryOnEveryKindOfData,
    testing::Combine(testing::Values(lists_kind::suffixes, lists_kind::suffixes_without_common,
                                     lists_kind::two_byte, a_small_files_table, the_block_table,
                                     the_gram_table, both_tables),
                     testing::ValuesIn(all_kinds)),
    index_and_kind_label);

namespace {

// Runs of 0x00 and 0xFF whose lengths sit at the edges where the length
// part of a cost changes, with a little noise between them.
bytes boundary_runs(int32_t size, std::mt19937& rng) {
  static const int32_t lengths[] = {2,   3,   4,   5,   15,  16,  17,  62,  63,  64,  65,  66,
                                    126, 127, 128, 129, 130, 252, 253, 254, 255, 256, 509, 510};
  bytes out;
  while (int32_t(out.size()) < size) {
    int32_t len = lengths[std::uniform_int_distribution<int>(0, 23)(rng)];
    out.insert(out.end(), size_t(len), std::uniform_int_distribution<int>(0, 3)(rng) ? 0x00 : 0xFF);
    for (int i = std::uniform_int_distribution<int>(1, 3)(rng); i > 0; --i)
      out.push_back(uint8_t(std::uniform_int_distribution<int>(0, 255)(rng)));
  }
  out.resize(size_t(size));
  return out;
}

class RunsWithLengthsAtCostEdges : public testing::TestWithParam<std::tuple<lists_kind, int>> {};

}  // namespace

// One test per index and round; the rounds draw their files in turn from
// one sequence.
TEST_P(RunsWithLengthsAtCostEdges, On) {
  const auto [lists, wanted] = GetParam();
  std::mt19937 rng(555);
  for (int round = 0; round <= wanted; ++round) {
    bytes old_data = boundary_runs(5000, rng);
    bytes new_data = round % 2 ? edit_data(old_data, 60, rng) : boundary_runs(5000, rng);
    bytes patch = round % 3 == 0 ? bytes{} : make_patch_image(boundary_runs(3000, rng), 3000, rng);
    if (round != wanted) continue;
    loaded_files f;
    load_files(f, old_data, new_data, patch, lists);
    std::string what = "round " + std::to_string(round) + index_name(lists);
    for (int32_t type : {1, 2, 4, 3}) compare_all_vary(f, type, what);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FinderDiff, RunsWithLengthsAtCostEdges,
    testing::Combine(testing::Values(lists_kind::suffixes, lists_kind::suffixes_without_common,
                                     lists_kind::suffixes_wide_keys, lists_kind::two_byte,
                                     lists_kind::one_byte, a_small_files_table, the_block_table,
                                     the_gram_table, both_tables),
                     testing::Range(0, 6)),
    [](const testing::TestParamInfo<std::tuple<lists_kind, int>>& info) {
      return index_label(testing::TestParamInfo<lists_kind>(std::get<0>(info.param), info.index)) +
             "InRound" + std::to_string(std::get<1>(info.param));
    });

namespace {

class TheStopTestsDecide : public on_index {};

// Type 2, maximum length 0x3FFF, and X a random block longer than the
// maximum, B and B' random blocks.
struct stop_test_files {
  bytes x, b, b2;
};

stop_test_files draw_stop_test_files() {
  std::mt19937 rng(8);
  stop_test_files f;
  f.x = make_data(data_kind::random, 16483, rng);
  f.b = make_data(data_kind::random, 16283, rng);
  f.b2 = make_data(data_kind::random, 2 * 0x3FFF, rng);
  return f;
}

}  // namespace

// The old file X B X: at the second X the far candidate at 0 (cost 5) comes
// before the near one (cost 4), and the walk stops at the first.
TEST_P(TheStopTestsDecide, InTheOldFile) {
  const lists_kind lists = GetParam();
  const stop_test_files d = draw_stop_test_files();
  bytes old_data = d.x;
  old_data.insert(old_data.end(), d.b.begin(), d.b.end());
  old_data.insert(old_data.end(), d.x.begin(), d.x.end());
  loaded_files f;
  load_files(f, old_data, old_data, {}, lists);
  for (int32_t vary : {0, 16375, 16376, 16377}) {
    SCOPED_TRACE("vary " + std::to_string(vary) + index_name(lists));
    compare_pass(f.input(), f.reference_input(), 3 + vary, 10 + vary, 0x3FFF, shipped_of(2),
                 reference_of(2));
  }
}

// The new file B' X, with B' twice the maximum length, puts old_cursor at
// the end of the old file X B': the old walk stops at X (far, gain
// 0x3FFF - 5); the patch walk then ends at its first candidate of three
// bytes or more, unless that one gains more with a shorter length.
TEST_P(TheStopTestsDecide, InThePatchFile) {
  const lists_kind lists = GetParam();
  const stop_test_files d = draw_stop_test_files();
  const bytes& x = d.x;
  bytes old2 = x;
  old2.insert(old2.end(), d.b2.begin(), d.b2.end());
  bytes new2 = d.b2;
  new2.insert(new2.end(), x.begin(), x.end());
  std::mt19937 rng(8);  // make_patch_image draws nothing for a header alone
  for (int32_t first_length : {3, 40, 0x3FFF - 2, 0x3FFF - 1}) {
    bytes patch = make_patch_image({}, 12, rng);
    patch.insert(patch.end(), x.begin(), x.begin() + first_length);
    patch.push_back(uint8_t(x[size_t(first_length)] + 1));
    patch.insert(patch.end(), 50, 0x11);
    patch.insert(patch.end(), x.begin(), x.end());
    loaded_files f;
    load_files(f, old2, new2, patch, lists);
    SCOPED_TRACE("first patch candidate " + std::to_string(first_length) + index_name(lists));
    compare_pass(f.input(), f.reference_input(), 3, 10, 0x3FFF, shipped_of(2), reference_of(2));
    for (int32_t vary = 16365; vary <= 16382; ++vary)
      compare_at(f.input(), f.reference_input(), 2, 2 * 0x3FFF, f.old_size, vary);
  }
}

INSTANTIATE_TEST_SUITE_P(FinderDiff, TheStopTestsDecide,
                         testing::Values(lists_kind::suffixes, lists_kind::suffixes_without_common,
                                         lists_kind::two_byte, a_small_files_table, the_block_table,
                                         the_gram_table, both_tables),
                         index_label);

TEST(FinderDiff, ACodingPassServesOtherFilesInALaterPass) {
  // One coding_pass and the same buffers for two passes. In the first the
  // old file lacks every key of the new one, and the last search learns so
  // for the key "AS"; in the second the old file holds the first ten new
  // bytes, which end in "AS", where that lesson no longer holds.
  const std::string head = "ERTYUIOPAS";
  bytes new_data(head.begin(), head.end());
  std::mt19937 rng(77);
  for (int i = 0; i < 3000; ++i) new_data.push_back(uint8_t('a' + rng() % 26));
  new_data.insert(new_data.end(), head.begin(), head.end());
  bytes old_buf(5001), new_buf = new_data;
  new_buf.push_back(0);
  static coding_pass shared;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < 5000; ++i) old_buf[i] = uint8_t(0x80 + rng() % 0x80);
    if (round == 1) std::copy(head.begin(), head.end(), old_buf.begin() + 1000);
    pass_input in;
    in.old_data = old_buf.data();
    in.old_size = 5000;
    in.new_data = new_buf.data();
    in.new_size = int32_t(new_data.size());
    position_index none;
    in.index = &none;
    shared.cache = match_cache{};
    coding_pass plain;
    const walk_totals t =
        walk_as_coder(in.new_size, 0xFFFFFF, [&](int32_t np, int32_t cursor, match& m) {
          shared.new_pos = plain.new_pos = np;
          shared.old_cursor = plain.old_cursor = cursor;
          bool got = find_match_mode3(in, shared);
          bool want = reference_find_match_mode3(in, plain);
          EXPECT_EQ(got, want) << "round " << round << " new_pos " << np;
          if (got != want) return walk_answer::stop;
          if (!want) return walk_answer::literal;
          EXPECT_EQ(shared.m.position, plain.m.position) << "round " << round << " new_pos " << np;
          EXPECT_EQ(shared.m.length, plain.m.length) << "round " << round << " new_pos " << np;
          if (shared.m.position != plain.m.position || shared.m.length != plain.m.length)
            return walk_answer::stop;
          m = plain.m;
          return walk_answer::copy;
        });
    if (t.stopped) return;
  }
}

// One pass whose cursor stays for stretches of searches and then moves by
// small and large steps, both ways: what the finder keeps about a window
// must follow it exactly.
// One test per search way and kind of data; the kinds draw their files, and
// the passes the places they search, in turn from one sequence.
namespace {
class ModeThreeCursorStaysThenMoves : public on_index_for {};
}  // namespace

TEST_P(ModeThreeCursorStaysThenMoves, On) {
  const auto [wanted_lists, wanted_kind] = GetParam();
  std::mt19937 rng(31);
  for (data_kind kind : {data_kind::text, data_kind::executable, data_kind::runs}) {
    bytes old_data = make_data(kind, 300000, rng);
    bytes new_data = edit_data(old_data, 900, rng);
    for (lists_kind lists : {lists_kind::none, lists_kind::two_byte}) {
      if (kind != wanted_kind || lists != wanted_lists) {
        for (int32_t round = 0; round < 32; ++round) rng();  // the places it would search
        continue;
      }
      loaded_files f;
      load_files(f, old_data, new_data, {}, lists, 3);
      const pass_input in = f.input();
      coding_pass a, b;
      const int32_t steps[] = {1, 200, 3000, 20000, 70000, -5000, -90000, 600};
      int32_t cursor = 0;
      bool failed = false;
      for (int32_t round = 0; round < 32 && !failed; ++round) {
        cursor = std::clamp(cursor + steps[round % 8], 0, in.old_size - 1);
        const int32_t start = int32_t(rng() % uint32_t(in.new_size - 40));
        for (int32_t np = start; np < start + 20 && !failed; ++np) {
          a.new_pos = b.new_pos = np;
          a.old_cursor = b.old_cursor = cursor;
          bool got = find_match_mode3(in, a);
          bool want = reference_find_match_mode3(in, b);
          failed =
              got != want || (want && (a.m.length != b.m.length || a.m.position != b.m.position));
          EXPECT_FALSE(failed) << kind_name(kind) << " new_pos " << np << " old_cursor " << cursor;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FinderDiff, ModeThreeCursorStaysThenMoves,
                         testing::Combine(testing::Values(lists_kind::none, lists_kind::two_byte),
                                          testing::Values(data_kind::text, data_kind::executable,
                                                          data_kind::runs)),
                         index_and_kind_label);

// An old file longer than what the MODE 3 finder keeps about its windows:
// the cursor jumps far ahead and back, and walks on far enough that what
// was kept of the file's start is overwritten.
TEST(FinderDiff, ModeThreeFollowsTheCursorOverALongOldFile) {
  std::mt19937 rng(4242);
  bytes old_data = make_data(data_kind::executable, 2600000, rng);
  bytes new_data = edit_data(old_data, 5000, rng);
  loaded_files f;
  load_files(f, old_data, new_data, {}, lists_kind::none, 3);
  const pass_input in = f.input();
  std::vector<int32_t> steps = {0, 1, 200, 3000};
  steps.insert(steps.end(), 40, 40000);
  steps.insert(steps.end(), {-60000, -1200000, 300000, -20000, 5, 5, 70000, -3000});
  coding_pass a, b;
  int32_t cursor = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    cursor = std::clamp(cursor + steps[i], 0, in.old_size - 1);
    for (int k = 0; k < 10; ++k) {
      const int32_t np = std::clamp(cursor + int32_t(rng() % 4000) - 2000, 1, in.new_size - 1);
      a.new_pos = b.new_pos = np;
      a.old_cursor = b.old_cursor = cursor;
      bool got = find_match_mode3(in, a);
      bool want = reference_find_match_mode3(in, b);
      ASSERT_EQ(got, want) << "step " << i << " new_pos " << np << " old_cursor " << cursor;
      if (want) {
        ASSERT_EQ(a.m.length, b.m.length) << "step " << i;
        ASSERT_EQ(a.m.position, b.m.position) << "step " << i;
      }
    }
  }
}

// When the memory for MODE 3's chains cannot be had, at any of their
// allocations, the pass searches without them and finds the same.
TEST(FinderDiff, ModeThreeWithoutMemoryForItsChains) {
  std::mt19937 rng(606);
  for (data_kind kind : {data_kind::text, data_kind::executable, data_kind::runs}) {
    bytes old_data = make_data(kind, 15000, rng);
    bytes new_data = edit_data(old_data, 300, rng);
    loaded_files f;
    load_files(f, old_data, new_data, {}, lists_kind::none, 3);
    for (long fail_at = 1; fail_at <= 4; ++fail_at) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " allocation " + std::to_string(fail_at));
      seam_control() = seam_plan{};
      seam_control().fail_alloc_at = fail_at;
      pass_stats st = compare_pass(f.input(), f.reference_input(), 3, 10, 0xFFFFFF, shipped_of(3),
                                   reference_of(3));
      const long allocs = seam_control().allocs;
      seam_control() = seam_plan{};
      EXPECT_GE(allocs, fail_at);
      if (st.failed) return;
    }
  }
}

// When any one allocation of the index is refused, the index holds what
// could be had: sorted suffixes, or lists in their place, for either file.
// MODE 1, 2 and 4 give the same answers with each (a run that lost its
// old-file lists is a MODE 3 run and does not search this way).
TEST(FinderDiff, EveryAllocationOfTheIndexRefusedInTurn) {
  std::mt19937 rng(2718);
  for (data_kind kind : {data_kind::executable, data_kind::text}) {
    bytes old_data = make_data(kind, 20000, rng);
    bytes new_data = edit_data(old_data, 150, rng);
    bytes patch = make_patch_image(edit_data(new_data, 300, rng), 8000, rng);
    loaded_files f;
    load_files(f, old_data, new_data, patch, lists_kind::suffixes);
    index_input in;
    in.mode = mode_1;
    in.old_data = f.old_buf.data();
    in.old_size = f.old_size;
    in.patch_data = f.patch_buf.data();
    in.patch_size = f.patch_size;
    bool refused_some = true;
    for (long fail_at = 1; refused_some; ++fail_at) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " allocation " + std::to_string(fail_at));
      release_index(f.index);
      seam_control() = seam_plan{};
      seam_control().fail_alloc_at = fail_at;
      const int32_t mode = build_index(in, f.index).mode;
      wait_for_suffixes(f.index);
      refused_some = seam_control().allocs >= fail_at;
      seam_control() = seam_plan{};
      if (mode == 3) continue;
      for (int32_t type : {1, 2, 4}) {
        pass_stats st =
            compare_pass(f.input(), f.reference_input(), 3, 10, type == 2 ? 0x3FFF : 0xFFFFFF,
                         shipped_of(type), reference_of(type));
        if (st.failed) return;
      }
    }
  }
}

namespace {

// Many copies of a few short blocks, each followed by a random byte, and
// runs of one byte value longer than type 2's maximum length: the sorted
// suffixes hand over places in runs of one length with hundreds to
// thousands of entries spread over every stretch of cost, past the numbers
// at which the window and then the whole file are walked instead; the
// block table's buckets of them overflow alike.
class ManyPlacesOfOneLength : public on_index {};

}  // namespace

TEST_P(ManyPlacesOfOneLength, On) {
  const lists_kind lists = GetParam();
  std::mt19937 rng(9090);
  const bytes blocks[] = {make_data(data_kind::random, 5, rng),
                          make_data(data_kind::random, 9, rng),
                          make_data(data_kind::text, 40, rng)};
  auto make = [&](int32_t size) {
    bytes out;
    while (int32_t(out.size()) < size) {
      if (rng() % 300 == 0) {
        out.insert(out.end(), 0x4000 + rng() % 0x3000, uint8_t(rng() % 2 ? 0x00 : 0xCC));
        continue;
      }
      const bytes& b = blocks[rng() % 3];
      out.insert(out.end(), b.begin(), b.end());
      out.push_back(uint8_t(rng()));
    }
    out.resize(size_t(size));
    return out;
  };
  bytes old_data = make(45000);
  bytes new_data = make(8000);
  bytes patch = make_patch_image(make(20000), 20000, rng);
  for (int with_patch = 0; with_patch < 2; ++with_patch) {
    loaded_files f;
    load_files(f, old_data, new_data, with_patch ? patch : bytes{}, lists);
    for (int32_t type : {1, 2, 4})
      compare_all_vary(f, type, (with_patch ? "with patch" : "old file only") + index_name(lists));
  }
}

INSTANTIATE_TEST_SUITE_P(FinderDiff, ManyPlacesOfOneLength,
                         testing::Values(lists_kind::suffixes, the_block_table, the_gram_table,
                                         both_tables),
                         index_label);

// Nearly identical files, as two builds of one program are: a few bytes
// changed every few hundred (addresses), some bytes put in or left out, a
// stretch of other bytes, long runs of zeros and repeated blocks, where
// the gram table's buckets overflow and the search falls back. The
// searches after a change find their copy one on from the last one's end.
namespace {
class NearlyIdenticalFiles : public on_index {};
}  // namespace

TEST_P(NearlyIdenticalFiles, On) {
  const lists_kind lists = GetParam();
  std::mt19937 rng(5150);
  bytes old_data = make_data(data_kind::executable, 16000, rng);
  const bytes block = make_data(data_kind::random, 300, rng);
  for (int k = 0; k < 4; ++k) {
    const size_t at = rng() % old_data.size();
    old_data.insert(old_data.begin() + long(at), 500 + rng() % 1500, uint8_t(0));
    old_data.insert(old_data.begin() + long(rng() % old_data.size()), block.begin(), block.end());
  }
  bytes new_data;
  for (size_t i = 0; i < old_data.size();) {
    const size_t stretch = std::min(old_data.size() - i, size_t(50 + rng() % 700));
    new_data.insert(new_data.end(), old_data.begin() + long(i),
                    old_data.begin() + long(i + stretch));
    i += stretch;
    switch (rng() % 8) {
      case 0: i += 1 + rng() % 20; break;  // left out
      case 1:
        for (int n = 1 + int(rng() % 20); n > 0; --n) new_data.push_back(uint8_t(rng()));
        break;
      case 2:
        if (rng() % 10 == 0) {
          const bytes other = make_data(data_kind::executable, 1000, rng);
          new_data.insert(new_data.end(), other.begin(), other.end());
        }
        break;
      default:  // an address changed
        for (int n = 1 + int(rng() % 8); n > 0 && i < old_data.size(); --n, ++i)
          new_data.push_back(uint8_t(old_data[i] + 1 + rng() % 255));
    }
  }
  const bytes patch = make_patch_image(edit_data(old_data, 100, rng), 8000, rng);
  for (int with_patch = 0; with_patch < 2; ++with_patch) {
    loaded_files f;
    load_files(f, old_data, new_data, with_patch ? patch : bytes{}, lists);
    for (int32_t type : {1, 2, 4})
      compare_all_vary(f, type, (with_patch ? "with patch" : "old file only") + index_name(lists));
  }
}

INSTANTIATE_TEST_SUITE_P(FinderDiff, NearlyIdenticalFiles,
                         testing::Values(lists_kind::suffixes, the_block_table, the_gram_table,
                                         both_tables),
                         index_label);

// The same file as old and new: every search after the first is answered
// by the copy one on from the last one's end.
TEST_P(NearlyIdenticalFiles, TheSameFile) {
  const lists_kind lists = GetParam();
  std::mt19937 rng(5151);
  const bytes data = make_data(data_kind::text, 40000, rng);
  loaded_files f;
  load_files(f, data, data, bytes{}, lists);
  for (int32_t type : {1, 2, 4}) compare_all_vary(f, type, "the same file" + index_name(lists));
}

// Passes side by side on one index while its suffixes are sorted: the
// first to ask builds the gram table, the others wait for it and read it,
// one walks at a time; every answer is the walk's.
TEST(FinderDiff, PassesSideBySideShareTheGramTableWhileTheTablesAreSorted) {
  std::mt19937 rng(912);
  bytes old_data = make_data(data_kind::executable, 1500000, rng);
  bytes new_data = edit_data(old_data, 600, rng);
  new_data.resize(120000);
  loaded_files f;
  load_files(f, old_data, new_data, bytes{}, lists_kind::suffixes_sorting);
  share_gram_table(f.index);
  // The inputs are made before the passes start: making them writes.
  const pass_input in = f.input(), plain = f.reference_input();
  compare_passes_side_by_side(in, plain);
}

// A large old file's sort waits while the passes have its gram table. On
// nearly identical files the pass is coded from it and the sort never
// begins, as on files whose strings the table shows the old file does not
// hold; on files that share their common strings the table is given up and
// freed after a few walks, and the sort begins. Every answer is the walk's.
TEST(FinderDiff, SearchesWhileTheSortWaitsForTheGramTable) {
  std::mt19937 rng(913);
  const bytes random_data = make_data(data_kind::random, 1000000, rng);
  bytes near = edit_data(random_data, 60, rng);
  near.resize(200000);
  const bytes text = make_data(data_kind::text, 400000, rng);
  const bytes other_text = make_data(data_kind::text, 40000, rng);
  struct row {
    const char* name;
    const bytes &old_data, &new_data;
    bool given_up;
  };
  const row rows[] = {{"nearly identical", random_data, near, false},
                      {"nothing in common", random_data, other_text, false},
                      {"common strings", text, other_text, true}};
  for (const row& r : rows) {
    for (int32_t type : {1, 2, 4}) {
      SCOPED_TRACE(std::string(r.name) + " type " + std::to_string(type));
      loaded_files f;
      load_files(f, r.old_data, r.new_data, bytes{}, lists_kind::suffixes_gated);
      ASSERT_NE(f.index.old_grams, nullptr);
      EXPECT_TRUE(sort_gated(*f.index.old_grams));
      compare_pass(f.input(), f.reference_input(), 3, 10, type == 2 ? 0x3FFF : 0xFFFFFF,
                   shipped_of(type), reference_of(type));
      const shared_gram_table& g = *f.index.old_grams;
      EXPECT_EQ(sort_gated(g), !r.given_up);
      EXPECT_EQ(g.state.load(), r.given_up ? 3 : 1);
      EXPECT_EQ(g.table.bits == 0, r.given_up);
      // The sort begins only once the table is given up.
      if (!r.given_up) {
        EXPECT_FALSE(suffixes_ready(f.index.old_suffixes));
      }
      wait_for_suffixes(f.index);
      EXPECT_TRUE(suffixes_ready(f.index.old_suffixes));
    }
  }
}

// Passes side by side while the sort waits for the gram table: they walk
// while the walks pay, one of them gives the table up while the others
// may hold it, and all go on with the sorted suffixes; every answer is the
// walk's.
TEST(FinderDiff, PassesSideBySideGiveTheGramTableUpForTheSort) {
  std::mt19937 rng(914);
  bytes old_data = make_data(data_kind::executable, 1500000, rng);
  bytes new_data = edit_data(old_data, 600, rng);
  new_data.resize(120000);
  const bytes far = make_data(data_kind::text, 60000, rng);
  new_data.insert(new_data.begin() + 30000, far.begin(), far.end());
  loaded_files f;
  load_files(f, old_data, new_data, bytes{}, lists_kind::suffixes_gated);
  const pass_input in = f.input(), plain = f.reference_input();
  compare_passes_side_by_side(in, plain);
  EXPECT_FALSE(sort_gated(*f.index.old_grams));
  EXPECT_EQ(f.index.old_grams->table.bits, 0);
}
