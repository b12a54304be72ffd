// Suffix sorting against a plain comparison sort and, where the tests are
// built with it, against libdivsufsort; and the table that the index keeps
// beside it.
#include "match/suffix_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/finder_inputs.h"

#ifdef MORLAXEN_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace {

// The reference for the other sorts: it orders the start offsets 0 to n-1 by comparing the
// suffixes themselves. Two suffixes with a long common beginning cost a long comparison, so inputs
// given to it should stay at a few thousand bytes.
std::vector<int32_t> sort_plainly(const bytes& d) {
  std::vector<int32_t> sa(d.size());
  std::iota(sa.begin(), sa.end(), 0);
  const size_t n = d.size();
  std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
    const size_t la = n - size_t(a), lb = n - size_t(b);
    // Only the shorter length can be compared without reading past the end, and memcmp orders
    // bytes as unsigned. When those bytes are equal the shorter suffix goes first: in "abaab",
    // offsets 3 and 0 have lengths 2 and 5 and agree over 2 bytes, so 3 comes before 0.
    const int c = std::memcmp(d.data() + a, d.data() + b, std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
  });
  return sa;
}

std::vector<int32_t> sort_here(const bytes& d) {
  // One slot more than the sort is told of. Since -7 can't be an offset, finding it changed
  // afterwards shows a write past the end.
  std::vector<int32_t> sa(d.size() + 1, -7);
  std::vector<uint8_t> workspace(suffix_workspace_size(int32_t(d.size())));
  EXPECT_TRUE(build_suffix_array(d.data(), int32_t(d.size()), sa.data(), workspace.data(),
                                 workspace.size()));
  EXPECT_EQ(sa.back(), -7) << "wrote past the end";
  // The guard slot has to go before the return, because callers compare the whole vector with one
  // of exactly d.size() entries.
  sa.pop_back();
  return sa;
}

// The last copy of the unit may be cut short: 1001 bytes of "abcabd" are 166 whole units and then
// "abcab". The unit must not be empty, as its size is the divisor.
bytes periodic(size_t n, const std::string& unit) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(unit[i % unit.size()]);
  return b;
}

}  // namespace

TEST(SuffixArray, EdgeSizes) {
  EXPECT_EQ(sort_here({}), std::vector<int32_t>{});
  EXPECT_EQ(sort_here({0x41}), std::vector<int32_t>{0});
  EXPECT_EQ(sort_here({0x41, 0x41}), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(sort_here({0x42, 0x41}), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(sort_here({0x41, 0x42}), (std::vector<int32_t>{0, 1}));
  // A suffix that begins another sorts before it: "ab" before "abaab".
  EXPECT_EQ(sort_here(text("abaab")), (std::vector<int32_t>{2, 3, 0, 4, 1}));
}

TEST(SuffixArray, AsAPlainSortOnEveryKindOfData) {
  std::mt19937 rng(17);
  const data_kind kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                             data_kind::executable, data_kind::repeats};
  for (data_kind kind : kinds) {
    for (int32_t size : {3, 4, 5, 17, 64, 255, 1000, 4099}) {
      SCOPED_TRACE(std::to_string(int(kind)) + " size " + std::to_string(size));
      const bytes d = make_data(kind, size, rng);
      EXPECT_EQ(sort_here(d), sort_plainly(d));
    }
  }
  for (const std::string unit : {"a", "ab", "aab", "abcabd", "\x01\x00"}) {
    SCOPED_TRACE("periodic " + unit);
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(100), size_t(1001)}) {
      const bytes d = periodic(n, unit);
      EXPECT_EQ(sort_here(d), sort_plainly(d));
    }
  }
  // Few byte values, so that the reduced problems recurse deeply.
  for (int alphabet : {2, 3, 4}) {
    bytes d(5000);
    // The values run from 0 to alphabet - 1, so zero bytes occur as ordinary data and must not be
    // taken for an end mark.
    for (uint8_t& x : d) x = uint8_t(rng() % alphabet);
    EXPECT_EQ(sort_here(d), sort_plainly(d));
  }
}

#ifdef MORLAXEN_HAVE_DIVSUFSORT
TEST(SuffixArray, AsLibdivsufsortOnLargerData) {
  std::mt19937 rng(99);
  const data_kind kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                             data_kind::executable, data_kind::repeats};
  for (data_kind kind : kinds) {
    for (int32_t size : {65536, 300001}) {
      SCOPED_TRACE(std::to_string(int(kind)) + " size " + std::to_string(size));
      bytes d = make_data(kind, size, rng);
      std::vector<int32_t> want(d.size());
      // Zero is the library's success result; after a failure there would be no table to compare
      // with, so the test stops here.
      ASSERT_EQ(divsufsort(d.data(), want.data(), int32_t(d.size())), 0);
      EXPECT_EQ(sort_here(d), want);
    }
  }
  for (int32_t round = 0; round < 200; ++round) {
    const int32_t size = int32_t(rng() % 5000) + 1;
    // Odd rounds draw an alphabet of 1 to 256 values, even rounds one of 1 to 3, which gives long
    // repeats. An alphabet of 1 makes every byte zero.
    const int alphabet = 1 + int(rng() % (round % 2 ? 256 : 3));
    bytes d(size_t(size), 0);
    for (uint8_t& x : d) x = uint8_t(rng() % alphabet);
    std::vector<int32_t> want(d.size());
    ASSERT_EQ(divsufsort(d.data(), want.data(), size), 0);
    ASSERT_EQ(sort_here(d), want) << "round " << round;
  }
}
#else
// Keeps the same test name when the library is absent, so that a run reports the comparison as
// skipped instead of leaving it out unnoticed.
TEST(SuffixArray, AsLibdivsufsortOnLargerData) {
  GTEST_SKIP() << "libdivsufsort is not installed (apt-get install libdivsufsort-dev), so the "
                  "sorting is not held against it";
}
#endif

TEST(SuffixArray, ACancelledSortReportsIt) {
  std::mt19937 rng(5);
  const bytes d = make_data(data_kind::text, 10000, rng);
  std::vector<int32_t> sa(d.size());
  std::vector<uint8_t> workspace(suffix_workspace_size(int32_t(d.size())));
  // Set before the call, so the outcome does not depend on timing. Only the false result is
  // checked, not what the table holds by then.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(build_suffix_array(d.data(), int32_t(d.size()), sa.data(), workspace.data(),
                                  workspace.size(), &cancel));
}

namespace {

// The bytes that neighbours of the sorted table share, measured byte by
// byte, at most `cap`.
std::vector<uint8_t> common_plainly(const bytes& d, const std::vector<int32_t>& sa, int32_t cap) {
  // Entry i belongs to the pair sa[i - 1] and sa[i], so entry 0 has no pair and stays 0. For
  // "abaab", sorted as 2, 3, 0, 4, 1, the lengths are 0, 1, 2, 0, 1.
  std::vector<uint8_t> c(sa.size(), 0);
  for (size_t i = 1; i < sa.size(); ++i) {
    int32_t a = sa[i - 1], b = sa[i], n = 0;
    while (n < cap && a + n < int32_t(d.size()) && b + n < int32_t(d.size()) &&
           d[size_t(a + n)] == d[size_t(b + n)])
      ++n;
    // The count fits a byte only while the cap is at most 255.
    c[i] = uint8_t(n);
  }
  return c;
}

// The table of the file's bytes from `first` on, its offsets counted from
// the file's start, as the index keeps it.
std::vector<uint8_t> common_here(const bytes& d, int32_t first, const std::vector<int32_t>& sa,
                                 int32_t cap) {
  // The given table counts from `first`, while the call reads from the start of the file, so each
  // offset is moved up. The table must cover all bytes from `first` to the end, since the file's
  // length is passed as `first` plus the table's size.
  std::vector<int32_t> shifted(sa);
  for (int32_t& p : shifted) p += first;
  std::vector<uint8_t> c(sa.size() + 1, 0xEE);
  EXPECT_TRUE(fill_common_lengths(d.data(), first + int32_t(sa.size()), shifted.data(),
                                  int32_t(sa.size()), c.data(), cap));
  EXPECT_EQ(c.back(), 0xEE) << "wrote past the end";
  c.pop_back();
  return c;
}

}  // namespace

TEST(SuffixArray, CommonLengthsOfNeighboursAsMeasuredByteByByte) {
  std::mt19937 rng(23);
  const data_kind kinds[] = {data_kind::random, data_kind::text, data_kind::runs,
                             data_kind::executable, data_kind::repeats};
  for (data_kind kind : kinds) {
    for (int32_t size : {0, 1, 2, 5, 300, 5000}) {
      const bytes d = make_data(kind, size, rng);
      const std::vector<int32_t> sa = sort_plainly(d);
      // The small cap cuts off even short matches; 255 is the largest that an entry of one byte
      // can hold.
      for (int32_t cap : {3, 255}) {
        SCOPED_TRACE(std::to_string(int(kind)) + " size " + std::to_string(size) + " cap " +
                     std::to_string(cap));
        EXPECT_EQ(common_here(d, 0, sa, cap), common_plainly(d, sa, cap));
      }
    }
  }
  // Long repeats reach the cap; the suffixes end at the file's end.
  for (const std::string unit : {"a", "ab", "abcabd"}) {
    // With the unit "a" the suffixes sort from shortest to longest, so entry i is i up to 255 and
    // stays 255 from there on.
    const bytes d = periodic(1000, unit);
    const std::vector<int32_t> sa = sort_plainly(d);
    EXPECT_EQ(common_here(d, 0, sa, 255), common_plainly(d, sa, 255)) << unit;
  }
  // A table of a patch file's bytes after its header.
  bytes d = make_data(data_kind::text, 2000, rng);
  // Offset 0 here is offset 12 in the file. Common lengths don't depend on where counting starts,
  // so both tables must be equal.
  const bytes body(d.begin() + 12, d.end());
  const std::vector<int32_t> sa = sort_plainly(body);
  EXPECT_EQ(common_here(d, 12, sa, 255), common_plainly(body, sa, 255));
}

// Shared by a crew, every entry is the one a single thread fills; a large
// file with long repeats, so that parts end inside runs of the cap.
TEST(SuffixArray, CommonLengthsSharedByACrewAsFilledAlone) {
  std::mt19937 rng(29);
  bytes d = make_data(data_kind::executable, 2300000, rng);
  const bytes tail = periodic(200000, "abcabd");
  d.insert(d.end(), tail.begin(), tail.end());
  const int32_t n = int32_t(d.size());
  std::vector<int32_t> sa(d.size());
  std::vector<uint8_t> workspace(suffix_workspace_size(n));
  ASSERT_TRUE(build_suffix_array(d.data(), n, sa.data(), workspace.data(), workspace.size()));
  // Both have a guard byte at the end, and comparing the whole vectors compares it too.
  std::vector<uint8_t> alone(sa.size() + 1, 0xEE), shared(sa.size() + 1, 0xEE);
  ASSERT_TRUE(fill_common_lengths(d.data(), n, sa.data(), n, alone.data(), 255));
  for (int threads : {2, 5, 16}) {
    // Without this refill, an entry that one thread count failed to write would still hold the
    // right value from the count before.
    std::fill(shared.begin(), shared.end(), 0xEE);
    ASSERT_TRUE(
        fill_common_lengths(d.data(), n, sa.data(), n, shared.data(), 255, nullptr, threads));
    EXPECT_EQ(shared, alone) << threads;
  }
  // Already set when the crew of five is asked to start, so the call must report false, as the
  // cancelled sort does.
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(fill_common_lengths(d.data(), n, sa.data(), n, shared.data(), 255, &cancel, 5));
}
