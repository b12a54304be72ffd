/*
 * Builds the position index of an old file and a patch file from small byte strings and checks the
 * mode, the messages and the tables that come out, both with memory at hand and with chosen
 * allocations refused. A test wraps its bytes in `files`, passes the input to build(), then reads
 * the lists or sorted suffixes and releases the index. The refusals go through seam_control(),
 * state shared by the whole process, so it is reset before and after a build. Sorted suffixes may
 * still be in the making when build_index returns, so tests wait for them before reading them.
 */
#include "match/index.h"
#include "match/suffix_keys.h"
#include "match/suffix_sorting.h"
#include "morlaxen/index_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/seams.h"
#include "morlaxen/settings.h"
#include "support/finder_inputs.h"
#include "support/process.h"

namespace {

// Moves up onto the "Sorting" line, clears it, moves up once more and comes back down with the
// newline. The cursor ends at the start of the cleared line, so the next message takes its place.
const std::string erase = "\x1b[1A\x1b[K\x1b[1A\n";

// The mode starts at -1, which no test expects, so a mode that was never filled in cannot pass for
// a real one.
struct build_result {
  int32_t mode = -1;
  std::string out;
};

// Builds in this process with standard output captured, the n-th allocation
// of the build refused (0: none), or all from there up to `fail_until`.
build_result build(const index_input& in, position_index& ix, long fail_at = 0,
                   long fail_until = 0) {
  // Text still buffered from before has to leave now; after the dup2 it would land in the capture
  // and be compared as output of the build.
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  int saved = dup(1);
  dup2(fileno(capture), 1);
  // A fresh plan also starts the count of allocations anew, so `fail_at` counts from the first
  // allocation after this point.
  seam_control() = seam_plan{};
  seam_control().fail_alloc_at = fail_at;
  // With `fail_until` given, a range is refused: 2 and 4 refuse the allocations 2, 3 and 4. With
  // `fail_at` alone just that one fails, and the fall back that follows gets its memory.
  if (fail_until > 0) {
    seam_control().alloc_sticky = true;
    seam_control().fail_alloc_until = fail_until;
  }
  build_result r;
  const index_outcome outcome = build_index(in, ix);
  // The refusals end here, before the printing, so they cannot touch what the capture itself
  // needs.
  seam_control() = seam_plan{};
  r.mode = outcome.mode;
  print_index_lines(outcome, "old.bin", "p.pat");
  // Must come before descriptor 1 is put back, or the buffered lines would go to the real output
  // and the capture would miss them.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // Descriptor 1 was a duplicate of the capture's and shared its file offset, which now stands at
  // the end of the text; without the rewind nothing would be read.
  std::rewind(capture);
  int c;
  while ((c = std::fgetc(capture)) != EOF) r.out.push_back(char(c));
  std::fclose(capture);
  return r;
}

// Links are node numbers counted from 1, so 0 can mean the end of the list and node l lies at
// nodes[l - 1].
std::vector<int32_t> list_positions(const list_head& head, const list_node* nodes) {
  std::vector<int32_t> out;
  for (uint32_t l = head.first; l; l = nodes[l - 1].next) out.push_back(nodes[l - 1].position);
  return out;
}

// Owns the bytes that `in` points to, so it has to outlive the build and a sorting that still
// runs; a copy's pointers would still lead to the first object's buffers. Both buffers carry one
// zero byte more than the size says, which gives the last byte a partner for its two-byte key.
// Empty patch data becomes a null pointer, which stands for a run without a patch file.
struct files {
  bytes old_buf, patch_buf;
  index_input in;
  files(const bytes& old_data, const bytes& patch, int32_t mode) {
    old_buf = old_data;
    old_buf.push_back(0);
    patch_buf = patch;
    patch_buf.push_back(0);
    in.mode = coding_mode(mode);
    in.old_data = old_buf.data();
    in.old_size = int32_t(old_data.size());
    in.patch_data = patch.empty() ? nullptr : patch_buf.data();
    in.patch_size = int32_t(patch.size());
  }
};

const bytes abab = {0x41, 0x42, 0x41, 0x42};

// A patch file with a header of 12 bytes, so the body starts at offset 12. The header is filled
// with 0x41, the same byte as the A of the bodies, so header bytes indexed by mistake would show
// up as extra positions in the lists.
bytes patch_of(const bytes& body) {
  bytes p(12 + body.size(), 0x41);
  std::copy(body.begin(), body.end(), p.begin() + 12);
  return p;
}

}  // namespace

// Appends the nodes 2, 1 and 3, out of their order in memory, so the chain has to follow the
// calls: 2 leads to 1, 1 leads to 3, and 3 ends it. Node n is nodes[n - 1].
TEST(ListAppend, FirstNodeThenTail) {
  list_node nodes[3] = {};
  list_head head{};
  list_append(head, nodes, 2);
  EXPECT_EQ(head.first, 2u);
  EXPECT_EQ(head.last, 2u);
  list_append(head, nodes, 1);
  list_append(head, nodes, 3);
  EXPECT_EQ(head.first, 2u);
  EXPECT_EQ(head.last, 3u);
  EXPECT_EQ(nodes[1].next, 1u);
  EXPECT_EQ(nodes[0].next, 3u);
  EXPECT_EQ(nodes[2].next, no_node);
}

// MODE 3 builds lists; the other modes build them when sorted suffixes
// cannot be had.
TEST(BuildIndex, TwoByteListsOfABAB) {
  files f(abab, {}, 3);
  position_index ix;
  build_result r = build(f.in, ix);
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase);
  EXPECT_EQ(ix.old_suffixes.sorted, nullptr);
  ASSERT_NE(ix.old_lists2, nullptr);
  // The first byte of a pair is the high half of the key. AB starts at 0 and 2, BA at 1, and the B
  // at 3 pairs with the zero byte behind the data, giving 0x4200.
  EXPECT_EQ(list_positions(ix.old_lists2[0x4142], ix.old_nodes), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(list_positions(ix.old_lists2[0x4241], ix.old_nodes), (std::vector<int32_t>{1}));
  EXPECT_EQ(list_positions(ix.old_lists2[0x4200], ix.old_nodes), (std::vector<int32_t>{3}));
  // The one-byte heads are there beside the two-byte table but stay empty; a position is listed in
  // one of the two tables, not in both.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(ix.old_lists[k].first, no_node);
  ASSERT_NE(ix.old_counts2, nullptr);
  EXPECT_EQ(ix.old_counts2[0x4142], 2u);
  EXPECT_EQ(ix.old_counts2[0x4241], 1u);
  EXPECT_EQ(ix.old_counts2[0x4200], 1u);
  EXPECT_EQ(ix.patch_nodes, nullptr);
  EXPECT_EQ(ix.patch_lists, nullptr);
  EXPECT_EQ(ix.patch_lists2, nullptr);
  release_index(ix);
}

// The second allocation is the two-byte table. Without it the same nodes hang on the one-byte
// heads, so B now holds both 1 and 3, and the counts of pairs are missing along with the table.
TEST(BuildIndex, OneByteListsWhenTheTwoByteTableIsRefused) {
  files f(abab, {}, 3);
  position_index ix;
  build_result r = build(f.in, ix, 2);
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase +
                       "Not enough memory for second level lists - using simple list search.\n");
  EXPECT_EQ(ix.old_lists2, nullptr);
  EXPECT_EQ(ix.old_counts2, nullptr);
  ASSERT_NE(ix.old_lists, nullptr);
  EXPECT_EQ(list_positions(ix.old_lists[0x41], ix.old_nodes), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(list_positions(ix.old_lists[0x42], ix.old_nodes), (std::vector<int32_t>{1, 3}));
  release_index(ix);
}

// What a file ended up with, from no tables at all to sorted suffixes.
enum class built { nothing, one_byte, two_byte, suffixes };

// The tables of one file against what should have been built.
void expect_built(built want, const list_node* nodes, const list_head* lists,
                  const list_head* lists2, const suffix_table& suffixes) {
  // The one-byte heads exist in all cases but `nothing`, beside sorted suffixes too, so they do
  // not tell by themselves which kind of search is possible. Nodes exist just for the two kinds of
  // lists.
  EXPECT_EQ(lists != nullptr, want != built::nothing);
  EXPECT_EQ(nodes != nullptr, want == built::one_byte || want == built::two_byte);
  EXPECT_EQ(lists2 != nullptr, want == built::two_byte);
  EXPECT_EQ(suffixes_ready(suffixes), want == built::suffixes);
}

// The messages as the rows below join them. A file that loses its lists altogether shows its
// message in place of the "Sorting" line, while a lost two-byte table is reported after that line.
const std::string old_sorted = "Sorting old.bin...\n" + erase;
const std::string patch_sorted = "Sorting p.pat...\n" + erase;
const std::string no_lists = "Not enough memory for lists - using mode 3 and linear search.\n";
const std::string no_lists2 =
    "Not enough memory for second level lists - using simple list search.\n";
const std::string no_patch_lists =
    "Not enough memory for patchfile lists - searching only in oldfile.\n";
const std::string no_patch_lists2 =
    "Not enough memory for patchfile second level lists - using\nsimple list search.\n";

// One row: the refused allocations and what must come of them. A row of 0 and 0 refuses nothing.
struct fall_back {
  long fail_at, fail_until;  // the allocations refused
  int32_t mode;
  std::string out;
  built old_file, patch_file;
};

// Builds ABAB as old file and as patch body anew for a row, so no row sees the tables of another.
void check_fall_backs(int32_t mode, const std::vector<fall_back>& rows) {
  for (const fall_back& w : rows) {
    SCOPED_TRACE("allocations " + std::to_string(w.fail_at) + " to " +
                 std::to_string(w.fail_until));
    files f(abab, patch_of(abab), mode);
    position_index ix;
    build_result r = build(f.in, ix, w.fail_at, w.fail_until);
    // The tables may be read after this point; a sorting thread could still be writing them before
    // it.
    wait_for_suffixes(ix);
    EXPECT_EQ(r.mode, w.mode);
    EXPECT_EQ(r.out, w.out);
    expect_built(w.old_file, ix.old_nodes, ix.old_lists, ix.old_lists2, ix.old_suffixes);
    expect_built(w.patch_file, ix.patch_nodes, ix.patch_lists, ix.patch_lists2, ix.patch_suffixes);
    // The A's of the body lie at 12 and 14. The twelve header bytes are 0x41 as well and must not
    // be listed.
    if (w.patch_file == built::one_byte) {
      EXPECT_EQ(list_positions(ix.patch_lists[0x41], ix.patch_nodes),
                (std::vector<int32_t>{12, 14}));
    }
    release_index(ix);
  }
}

// A refused allocation still counts, but what hangs on it is not asked for. In the first row the
// old heads are refused as number 1, and number 2 already belongs to the patch file, which gets
// its full lists. In the third row the nodes fail after both tables were had, and the old file is
// left with nothing.
TEST(BuildIndex, EveryFallBackOfTheListsWithItsMessage) {
  // Allocations in order: old lists, old two-byte table, old nodes, patch
  // lists, patch two-byte table, patch nodes.
  check_fall_backs(
      3,
      {
          {1, 1, 3, no_lists + patch_sorted, built::nothing, built::two_byte},
          {2, 2, 3, old_sorted + no_lists2 + patch_sorted, built::one_byte, built::two_byte},
          {3, 3, 3, no_lists + patch_sorted, built::nothing, built::two_byte},
          {4, 4, 3, old_sorted + no_patch_lists, built::two_byte, built::nothing},
          {5, 5, 3, old_sorted + patch_sorted + no_patch_lists2, built::two_byte, built::one_byte},
          {6, 6, 3, old_sorted + no_patch_lists, built::two_byte, built::nothing},
      });
}

// Traced for the row 2 to 4: the old heads are number 1, the suffix table fails as 2, the two-byte
// table as 3 and the nodes as 4. The old file has nothing left, the mode becomes 3, and so the
// patch file gets two-byte lists instead of suffixes. Losing the patch file's tables, as in the
// row 5 to 7, leaves the mode at 0.
TEST(BuildIndex, EveryFallBackBesideSortedSuffixesWithItsMessage) {
  // Allocations in order, for each file: its lists, then the sorted suffixes
  // (their table and working memory), and only when those fail the two-byte
  // table and the nodes; last what keeps track of the sorting thread, without
  // which the sorting is done at once. Sorted suffixes print what lists
  // print; without them each row of the lists' table holds as it is.
  check_fall_backs(
      0,
      {
          {1, 1, 3, no_lists + patch_sorted, built::nothing, built::two_byte},
          {2, 2, 0, old_sorted + patch_sorted, built::two_byte, built::suffixes},
          {3, 3, 0, old_sorted + patch_sorted, built::two_byte, built::suffixes},
          {2, 3, 0, old_sorted + no_lists2 + patch_sorted, built::one_byte, built::suffixes},
          {2, 4, 3, no_lists + patch_sorted, built::nothing, built::two_byte},
          {4, 4, 0, old_sorted + no_patch_lists, built::suffixes, built::nothing},
          {5, 5, 0, old_sorted + patch_sorted, built::suffixes, built::two_byte},
          {6, 6, 0, old_sorted + patch_sorted, built::suffixes, built::two_byte},
          {5, 6, 0, old_sorted + patch_sorted + no_patch_lists2, built::suffixes, built::one_byte},
          {5, 7, 0, old_sorted + no_patch_lists, built::suffixes, built::nothing},
          {7, 7, 0, old_sorted + patch_sorted, built::suffixes, built::suffixes},
          {0, 0, 0, old_sorted + patch_sorted, built::suffixes, built::suffixes},
      });
}

TEST(BuildIndex, AnAutoRunWithoutOldListsBecomesModeThree) {
  // The heads refused, or the sorted suffixes and then both list tables.
  for (long fail_at : {1L, 2L}) {
    process_result r = run_in_child([fail_at] {
      files f(abab, {}, 0);
      position_index ix;
      seam_control() = seam_plan{};  // the count from the first call here, whatever ran before
      seam_control().fail_alloc_at = fail_at;
      seam_control().alloc_sticky = true;
      seam_control().fail_alloc_until = fail_at == 1 ? 1 : 4;
      const index_outcome outcome = build_index(f.in, ix);
      print_index_lines(outcome, "old.bin", "p.pat");
      // Hands the mode to the parent as the exit status and leaves at once, without running the
      // exit handlers the child took over from the test program.
      _exit(outcome.mode);
    });
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "Not enough memory for lists - using mode 3 and linear search.\n");
  }
}

// Both files are given, so the null heads come from the mode and not from a missing patch file.
TEST(BuildIndex, QuickModeBuildsAndPrintsNothing) {
  files f(abab, patch_of(abab), mode_quick);
  position_index ix;
  build_result r = build(f.in, ix);
  EXPECT_EQ(r.mode, mode_quick);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ix.old_lists, nullptr);
  EXPECT_EQ(ix.patch_lists, nullptr);
}

// The limit is 0x200000 bytes and still inside it. One byte more and neither file is indexed in
// mode 3, not even the patch file of 16 bytes, and no message tells of it.
TEST(BuildIndex, ModeThreeIndexesUpToTwoMegabytes) {
  bytes exact(0x200000, 0x11);
  for (int32_t extra : {0, 1}) {
    bytes old_data(exact.size() + size_t(extra), 0x22);
    std::copy(exact.begin(), exact.end(), old_data.begin());
    files f(old_data, patch_of(abab), 3);
    position_index ix;
    build_result r = build(f.in, ix);
    EXPECT_EQ(r.mode, 3);
    if (extra == 0) {
      EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase + "Sorting p.pat...\n" + erase);
      EXPECT_NE(ix.old_lists2, nullptr);
      EXPECT_NE(ix.patch_lists2, nullptr);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ix.old_lists, nullptr);
      EXPECT_EQ(ix.patch_lists, nullptr);
    }
    release_index(ix);
  }
  // The same size just past the limit is still sorted in these modes.
  for (int32_t mode : {0, 1, 2, 4}) {
    bytes old_data(0x200001, 0x33);
    files f(old_data, {}, mode);
    position_index ix;
    build_result r = build(f.in, ix);
    wait_for_suffixes(ix);
    EXPECT_EQ(r.mode, mode);
    EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase);
    ASSERT_TRUE(suffixes_ready(ix.old_suffixes));
    // Every suffix of three bytes or more shares the key of 333.
    const key_stretch k = stretch_of(ix.old_suffixes, old_data.data());
    // Of the 2097153 suffixes the last two, of one and two bytes, are too short for the key, which
    // leaves 2097151.
    EXPECT_EQ(k.end - k.first, 0x200001 - 2);
    release_index(ix);
  }
}

TEST(BuildIndex, EmptyOldFileAndTwelveBytePatchFile) {
  files f({}, patch_of({}), 3);
  position_index ix;
  build_result r = build(f.in, ix);
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase + "Sorting p.pat...\n" + erase);
  ASSERT_NE(ix.old_lists2, nullptr);
  ASSERT_NE(ix.patch_lists2, nullptr);
  // An empty file has its nodes and tables all the same, so a null pointer means "not built" and
  // never "nothing in it".
  ASSERT_NE(ix.old_nodes, nullptr);
  ASSERT_NE(ix.patch_nodes, nullptr);
  for (int k = 0; k < 65536; ++k) {
    EXPECT_EQ(ix.old_lists2[k].first, no_node);
    EXPECT_EQ(ix.patch_lists2[k].first, no_node);
  }
  release_index(ix);
}

// Five bytes do not reach the end of the 12-byte header. The patch file is passed over silently,
// while the old file is indexed as usual.
TEST(BuildIndex, APatchFileShorterThanItsHeaderGetsNoListsAndNoMessage) {
  files f(abab, bytes(5, 0x41), 1);
  position_index ix;
  build_result r = build(f.in, ix);
  EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase);
  EXPECT_EQ(ix.patch_lists, nullptr);
  EXPECT_EQ(ix.patch_nodes, nullptr);
  release_index(ix);
}

TEST(BuildIndex, EmptyOldFileAndTwelveBytePatchFileWithSortedSuffixes) {
  files f({}, patch_of({}), 1);
  position_index ix;
  build_result r = build(f.in, ix);
  wait_for_suffixes(ix);
  EXPECT_TRUE(suffixes_ready(ix.old_suffixes));
  EXPECT_TRUE(suffixes_ready(ix.patch_suffixes));
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.out, "Sorting old.bin...\n" + erase + "Sorting p.pat...\n" + erase);
  ASSERT_NE(ix.old_suffixes.sorted, nullptr);
  ASSERT_NE(ix.patch_suffixes.sorted, nullptr);
  EXPECT_EQ(ix.old_suffixes.count, 0);
  EXPECT_EQ(ix.patch_suffixes.count, 0);
  // The lowest and the highest key: both ends of the key table must give an empty stretch when
  // there is no suffix at all.
  for (uint8_t b : {0x00, 0xFF}) {
    const uint8_t pattern[3] = {b, b, b};
    const key_stretch k = stretch_of(ix.old_suffixes, pattern);
    EXPECT_EQ(k.first, 0);
    EXPECT_EQ(k.end, 0);
  }
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(ix.old_lists[k].first, no_node);
    EXPECT_EQ(ix.patch_lists[k].first, no_node);
  }
  release_index(ix);
}

TEST(BuildIndex, SortedSuffixesCarryOffsetsInThePatchFile) {
  files f(abab, patch_of({0x41, 0x42, 0x43, 0x41, 0x42}), 1);
  position_index ix;
  build(f.in, ix);
  wait_for_suffixes(ix);
  ASSERT_TRUE(suffixes_ready(ix.patch_suffixes));
  // AB, ABCAB, B, BCAB, CAB at offsets 15, 12, 16, 13, 14.
  EXPECT_EQ(std::vector<int32_t>(ix.patch_suffixes.sorted, ix.patch_suffixes.sorted + 5),
            (std::vector<int32_t>{15, 12, 16, 13, 14}));
  // Where the suffixes of each key lie: so small a table has a key of one
  // byte, which even the one-byte suffix B fills.
  const suffix_table& t = ix.patch_suffixes;
  ASSERT_EQ(t.key_bits, 8);
  // Gives the range of sorted entries with the pattern's key, its end not included. ABC yields 0
  // to 2 although the suffix AB does not match it, since the key is just the A; the range narrows
  // a search and does not finish it. The bytes @ and D lie right below A and right above C, and
  // get empty ranges at the two ends.
  auto stretch = [&](const char* pattern) {
    const key_stretch k = stretch_of(t, reinterpret_cast<const uint8_t*>(pattern));
    return std::pair(k.first, k.end);
  };
  EXPECT_EQ(stretch("ABC"), std::pair(0, 2));
  EXPECT_EQ(stretch("BCA"), std::pair(2, 4));
  EXPECT_EQ(stretch("CAB"), std::pair(4, 5));
  EXPECT_EQ(stretch("@AB"), std::pair(0, 0));
  EXPECT_EQ(stretch("DAB"), std::pair(5, 5));
  // The old file ABAB: AB, ABAB, B, BAB.
  EXPECT_EQ(std::vector<int32_t>(ix.old_suffixes.sorted, ix.old_suffixes.sorted + 4),
            (std::vector<int32_t>{2, 0, 3, 1}));
  release_index(ix);
}

// The first node stands for offset 12, not 0: nodes are made for the body alone, but their
// positions count from the start of the patch file.
TEST(BuildIndex, PatchNodesCarryOffsetsInThePatchFile) {
  files f(abab, patch_of({0x41, 0x42, 0x43}), 3);
  position_index ix;
  build(f.in, ix);
  EXPECT_EQ(ix.patch_nodes[0].position, 12);
  EXPECT_EQ(list_positions(ix.patch_lists2[0x4142], ix.patch_nodes), (std::vector<int32_t>{12}));
  // Offset 11 is header: the pair 0x41 0x41 at 10 and 11 is not listed.
  EXPECT_EQ(list_positions(ix.patch_lists2[0x4141], ix.patch_nodes), (std::vector<int32_t>{}));
  release_index(ix);
}

// Runs once with two-byte lists and once, the second allocation refused, with one-byte lists,
// under the same rules.
TEST(BuildIndex, EveryPositionInOneAscendingListAndCountsMatch) {
  std::mt19937 rng(3);
  bytes old_data = make_data(data_kind::executable, 20000, rng);
  for (long fail_at : {0L, 2L}) {
    files f(old_data, {}, 3);
    position_index ix;
    build(f.in, ix, fail_at);
    std::vector<int> seen(old_data.size(), 0);
    const list_head* lists = fail_at ? ix.old_lists : ix.old_lists2;
    int keys = fail_at ? 256 : 65536;
    for (int k = 0; k < keys; ++k) {
      std::vector<int32_t> ps = list_positions(lists[k], ix.old_nodes);
      for (size_t i = 0; i < ps.size(); ++i) {
        ++seen[size_t(ps[i])];
        if (i) {
          EXPECT_LT(ps[i - 1], ps[i]);
        }
        // Works the key out again from the data. For the last position the second byte is the zero
        // that `files` added.
        uint32_t key = fail_at
                           ? f.old_buf[size_t(ps[i])]
                           : uint32_t(f.old_buf[size_t(ps[i])]) << 8 | f.old_buf[size_t(ps[i]) + 1];
        EXPECT_EQ(key, uint32_t(k));
      }
      if (!ps.empty()) {
        EXPECT_EQ(node_at(ix.old_nodes, lists[k].last).position, ps.back());
      }
      if (!fail_at) {
        EXPECT_EQ(ix.old_counts2[k], ps.size());
      }
    }
    // Catches what the loop over the keys cannot: a position missing from the lists, or one listed
    // twice.
    for (int s : seen) {
      ASSERT_EQ(s, 1);
    }
    release_index(ix);
  }
}

// A file of fewer indexed bytes than aids_from gets the same sorted suffixes
// with the narrowest keys and neither common lengths nor filters; the rule
// is the file's own, so an old file and a patch file of one run may differ.
TEST(BuildIndex, FilesBelowTheAidsSizeGetTheirSuffixesAlone) {
  std::mt19937 rng(5);
  const bytes old_data = make_data(data_kind::text, 20000, rng);
  const bytes patch = patch_of(make_data(data_kind::executable, 3000, rng));
  auto entries = [](const suffix_table& t) {
    return std::vector<int32_t>(t.sorted, t.sorted + t.count);
  };
  files plain(old_data, patch, 1);
  position_index aided_ix;
  build(plain.in, aided_ix);
  wait_for_suffixes(aided_ix);
  const int32_t old_count = int32_t(old_data.size());
  // The patch file has 3012 bytes but 3000 indexed ones, and those count: 3000 still gives it the
  // aids, 3001 does not. The old file turns in the same way between 20000 and 20001.
  const struct {
    int32_t aids_from;
    bool old_aided, patch_aided;
  } cases[] = {
      {0, true, true},
      {3000, true, true},
      {3001, true, false},
      {old_count, true, false},
      {old_count + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("aids_from " + std::to_string(c.aids_from));
    files f(old_data, patch, 1);
    f.in.aids_from = c.aids_from;
    position_index ix;
    build(f.in, ix);
    wait_for_suffixes(ix);
    const struct {
      const suffix_table& t;
      const suffix_table& aided_t;
      bool aided;
    } tables[] = {{ix.old_suffixes, aided_ix.old_suffixes, c.old_aided},
                  {ix.patch_suffixes, aided_ix.patch_suffixes, c.patch_aided}};
    for (const auto& [t, aided_t, aided] : tables) {
      ASSERT_TRUE(suffixes_ready(t));
      // The order of the suffixes must not depend on the aids, which are there for the search
      // alone.
      EXPECT_EQ(entries(t), entries(aided_t));
      EXPECT_EQ(t.key_bits, aided ? aided_t.key_bits : 8);
      EXPECT_EQ(t.common != nullptr, aided);
      EXPECT_EQ(common_ready(t), aided);
      EXPECT_EQ(t.grams[0] != nullptr, aided);
      EXPECT_EQ(t.grams[1] != nullptr, aided);
    }
    release_index(ix);
  }
  // Makes sure the index compared with really has wider keys; were they 8 bits too, the check of
  // key_bits above could not tell the cases apart.
  EXPECT_GT(aided_ix.old_suffixes.key_bits, 8);
  release_index(aided_ix);
}
