// libFuzzer target for reading a whole patch file and decoding every entry
// it lists, as Quorin does. Built by `cmake --workflow --preset fuzz` (clang)
// into build/fuzz/; from the top of the source tree:
//   mkdir -p fuzz/corpus-patchfile
//   build/fuzz/patchfile_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-patchfile fuzz/seeds/patchfile
// The input's crc_total is recomputed before it is read (inputs of 12 bytes
// or more), or almost every mutation would stop at the CRC check; see
// check_patch_file_input. A broken promise aborts with its text; reads
// outside the buffers are the sanitizers' to catch. New findings go to
// fuzz/seeds/patchfile/, where the replay test runs them on every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_patch_file_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "patch file: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
