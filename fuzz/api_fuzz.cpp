// libFuzzer target for the library's C API on hostile patch files: list,
// check, apply and append, as an updater calls them. Built by
// `cmake --workflow --preset fuzz` (clang) into build/fuzz/; from the top of
// the source tree:
//   mkdir -p fuzz/corpus-api
//   build/fuzz/api_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-api fuzz/seeds/api
// The input is a patch file whose crc_total is recomputed (see
// check_api_input). A broken promise aborts with its text; reads outside
// the buffers are the sanitizers' to catch. New findings go to
// fuzz/seeds/api/, where the replay test runs them on every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/api_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_api_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "api: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
