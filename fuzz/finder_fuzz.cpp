// libFuzzer target: find_match of MODE 1, 2 and 4 on sorted suffixes against
// the plain walk of the tests, at every position a coder asks. Not part of
// the CMake build; from the top of the source tree:
//   mkdir -p build/fuzz fuzz/corpus-finder
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
//     -fno-sanitize-recover=undefined -Isrc -Itests \
//     fuzz/finder_fuzz.cpp src/match/*.cpp src/format/*.cpp src/base/seams.cpp \
//     src/base/processor.cpp \
//     tests/support/reference_finders.cpp -o build/fuzz/finder_fuzz
//   build/fuzz/finder_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-finder fuzz/seeds/finder
// See finder_check.h for the input. A different answer aborts with the
// position; new findings go to fuzz/seeds/finder/, where the replay test
// runs them on every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/finder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_finder_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "finder: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
