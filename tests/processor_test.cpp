// The features asked of the processor once per process against the
// compiler's own detection.
#include "base/processor.h"

#include <gtest/gtest.h>

TEST(Processor, FeaturesAreThoseTheCompilerDetects) {
#if defined(__x86_64__)
  EXPECT_EQ(this_processor().ssse3, bool(__builtin_cpu_supports("ssse3")));
  EXPECT_EQ(this_processor().pclmul, bool(__builtin_cpu_supports("pclmul")));
  EXPECT_EQ(this_processor().avx2, bool(__builtin_cpu_supports("avx2")));
#else
  EXPECT_FALSE(this_processor().avx2);
#endif
  EXPECT_EQ(&this_processor(), &this_processor());
}
