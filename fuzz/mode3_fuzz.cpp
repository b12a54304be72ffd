// libFuzzer target: the MODE 3 finder against the plain walk of the tests,
// at every position a coder asks. Not part of the CMake build; from the top
// of the source tree:
//   mkdir -p build/fuzz fuzz/corpus-mode3
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
//     -fno-sanitize-recover=undefined -Isrc -Itests \
//     fuzz/mode3_fuzz.cpp src/match/*.cpp src/run_state/seams.cpp \
//     tests/support/reference_finders.cpp -o build/fuzz/mode3_fuzz
//   build/fuzz/mode3_fuzz -max_total_time=180 -artifact_prefix=build/fuzz/ \
//     fuzz/corpus-mode3
// Input: one byte for VARY (min_block 7 to 22, so chain widths 7 to 16 and
// beyond), one for where the old file ends, then the files. A byte from 0xF8
// up repeats the byte after it 20 to 160 times, so that runs of every length
// are cheap to reach. A different answer aborts with the position.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "match/finders.h"
#include "support/reference_finders.h"

namespace {

std::vector<uint8_t> expand(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 0xF8 && i + 1 < size) {
      out.insert(out.end(), size_t(data[i] - 0xF7) * 20, data[i + 1]);
      ++i;
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t min_block = 7 + data[0] % 16;
  const size_t split = 2 + (size - 2) * data[1] / 255;
  std::vector<uint8_t> old_file = expand(data + 2, split - 2);
  std::vector<uint8_t> new_file = expand(data + split, size - split);
  const int32_t old_size = int32_t(old_file.size());
  const int32_t new_size = int32_t(new_file.size());
  old_file.push_back(0);
  new_file.push_back(0);
  position_index none;
  pass_input in;
  in.old_data = old_file.data();
  in.old_size = old_size;
  in.new_data = new_file.data();
  in.new_size = new_size;
  in.index = &none;
  coding_pass a, b;
  a.min_block = b.min_block = min_block;
  int32_t np = 0, cursor = 0;
  while (np < new_size) {
    a.new_pos = b.new_pos = np;
    a.old_cursor = b.old_cursor = cursor;
    const bool got = find_match_mode3(in, a);
    const bool want = reference_find_match_mode3(in, b);
    if (got != want || (want && (a.m.length != b.m.length || a.m.position != b.m.position ||
                                 a.m.cost != b.m.cost))) {
      std::fprintf(stderr, "mode3: new_pos %d old_cursor %d: shipped %d (%d from %d), plain %d (%d from %d)\n",
                   np, cursor, got, a.m.length, a.m.position, want, b.m.length, b.m.position);
      std::abort();
    }
    if (want) {
      np += b.m.length;
      cursor = b.m.position + b.m.length;
    } else {
      ++np;
    }
  }
  return 0;
}
