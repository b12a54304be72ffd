// libFuzzer target for decode_stream on its own. Built by
// `cmake --workflow --preset fuzz` (clang) into build/fuzz/; from the top of
// the source tree:
//   mkdir -p fuzz/corpus-decoder
//   build/fuzz/decoder_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-decoder fuzz/seeds/decoder
// Input: one byte for the type and the shape of the address space, then the
// stream (see check_decoder_input). A broken promise aborts with its text;
// reads outside the buffers are the sanitizers' to catch. New findings go to
// fuzz/seeds/decoder/, where the replay test runs them on every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_decoder_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "decoder: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
