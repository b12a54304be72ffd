// The memory sink: it grows as bytes come, up to its limit, and a write
// past the limit, or a refused allocation, fails it and keeps what it held.
#include "coder/byte_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/seams.h"

namespace {

struct limit_case {
  size_t limit;
  std::vector<size_t> writes;  // sizes of the writes, in turn
  size_t kept;                 // the bytes the sink holds at the end
  bool failed;
};

class MemorySinkLimit : public testing::TestWithParam<limit_case> {};

TEST_P(MemorySinkLimit, KeepsTheBytesUpToItsLimit) {
  const limit_case& c = GetParam();
  byte_sink s = memory_sink(nullptr, 0, 0);
  s.limit = c.limit;
  std::vector<uint8_t> sent;
  uint8_t next = 0;
  for (size_t n : c.writes) {
    std::vector<uint8_t> chunk(n);
    for (uint8_t& b : chunk) b = next++;
    sink_write(s, chunk.data(), chunk.size());
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(s.failed, c.failed);
  ASSERT_EQ(s.used, c.kept);
  EXPECT_LE(s.capacity, c.limit);
  for (size_t i = 0; i < s.used; ++i) ASSERT_EQ(s.buffer[i], sent[i]) << i;
  std::free(s.buffer);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemorySinkLimit,
                         testing::Values(limit_case{SIZE_MAX, {10, 5000, 70000}, 75010, false},
                                         limit_case{10000, {4000, 4000, 2000}, 10000, false},
                                         limit_case{10000, {4000, 4000, 2001}, 8000, true},
                                         limit_case{10000, {4000, 4000, 2001, 1}, 8000, true},
                                         limit_case{100, {60, 40}, 100, false},
                                         limit_case{0, {1}, 0, true}, limit_case{0, {}, 0, false}));

TEST(MemorySink, ARefusedAllocationFailsTheSinkAndKeepsItsBytes) {
  byte_sink s = memory_sink(nullptr, 0, 0);
  const std::vector<uint8_t> first(3000, 7), second(3000, 8);
  sink_write(s, first.data(), first.size());
  seam_control() = seam_plan{};
  seam_control().fail_alloc_at = 1;
  sink_write(s, second.data(), second.size());
  seam_control() = seam_plan{};
  EXPECT_TRUE(s.failed);
  ASSERT_EQ(s.used, first.size());
  EXPECT_EQ(std::vector<uint8_t>(s.buffer, s.buffer + s.used), first);
  std::free(s.buffer);
}

}  // namespace
