/*
 * Failures planned through the shared seam_control() hit the chosen allocation or write, and each
 * test starts from a fresh plan so that none carries over.
 */
#include "base/seams.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Seams, FailsTheNthAllocationOnly) {
  seam_control() = seam_plan{};
  seam_control().fail_alloc_at = 2;
  void* a = seam_malloc(8);
  void* b = seam_malloc(8);
  void* c = seam_calloc(2, 8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  std::free(a);
  std::free(c);
  seam_control() = seam_plan{};
}

TEST(Seams, FailedWriteShowsAtClose) {
  seam_control() = seam_plan{};
  seam_control().fail_write_at = 1;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(seam_fwrite("abc", 1, 3, f), 0u);
  EXPECT_TRUE(seam_ferror(f));
  // The failed write must still be reported here, after seam_ferror.
  EXPECT_EQ(seam_fclose(f), EOF);
  seam_control() = seam_plan{};
}
