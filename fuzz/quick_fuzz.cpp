// libFuzzer target: the quick-mode finder against the plain walk of the
// tests, at every position a coder asks. From the top of the source tree:
//   mkdir -p build/fuzz fuzz/corpus-quick
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
//     -fno-sanitize-recover=undefined -Isrc -Itests \
//     fuzz/quick_fuzz.cpp src/match/*.cpp src/base/seams.cpp src/base/processor.cpp \
//     tests/support/reference_finders.cpp -o build/fuzz/quick_fuzz
//   build/fuzz/quick_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-quick fuzz/seeds/quick
// See quick_check.h for the input. A different answer aborts with the
// position; new findings go to fuzz/seeds/quick/, where the replay test runs
// them on every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/quick_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_quick_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "quick: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
