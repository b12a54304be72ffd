// libFuzzer target for reading a tree patch body (the manifest and the
// embedded patch file, before compression) and a journal, as Quorin does
// before it touches a tree. Built by `cmake --workflow --preset fuzz`:
//   build/fuzz/tree_fuzz -max_total_time=180 fuzz/corpus-tree fuzz/seeds/tree
// New findings go to fuzz/seeds/tree/, where the replay test runs them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/tree_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_outcome outcome = check_tree_body_input(data, size);
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "tree patch: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
