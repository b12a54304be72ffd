#include "base/processor.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

processor_features detect() {
  processor_features f;
#if defined(__x86_64__)
  const unsigned highest = __get_cpuid_max(0, nullptr);
  if (highest < 1) return f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  f.ssse3 = (c >> 9) & 1;
  f.pclmul = (c >> 1) & 1;
  const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  if (!osxsave || !avx) return f;
  // The registers of AVX are usable only when the system saves them (XMM
  // and YMM state in XCR0).
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return f;
  if (highest < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = (b >> 5) & 1;
#endif
  return f;
}

}  // namespace

const processor_features& this_processor() {
  static const processor_features features = detect();
  return features;
}
