// libFuzzer target: the MODE 3 finder against the plain walk of the tests,
// at every position a coder asks. Built by `cmake --workflow --preset fuzz`
// (clang) into build/fuzz/; from the top of the source tree:
//   mkdir -p fuzz/corpus-mode3
//   build/fuzz/mode3_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-mode3 fuzz/seeds/mode3
// See mode3_check.h for the input. A different answer aborts with the
// position; new findings go to fuzz/seeds/mode3/, where the replay test runs
// them on every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/mode3_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_mode3_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "mode3: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
