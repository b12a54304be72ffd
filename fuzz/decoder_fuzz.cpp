// libFuzzer target for decode_stream. Not part of the CMake build:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/decoder_fuzz.cpp src/coder/decoder.cpp -o decoder_fuzz
//   ./decoder_fuzz -max_total_time=120 fuzz/corpus-decoder
// Input: one byte for the type and the shape of the address space, then the
// stream. The decoder must answer every input without touching memory
// outside its buffers, and its answer must be consistent.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "coder/decoder.h"

namespace {

struct address_space {
  std::vector<uint8_t> old_file;
  std::vector<uint8_t> patch_file;
  address_space() : old_file(0x14000), patch_file(0x300) {
    uint32_t x = 12345;
    for (uint8_t& b : old_file) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    for (uint8_t& b : patch_file) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const address_space space;
  if (size < 1) return 0;
  const int type = data[0] % 4 + 1;
  const int shape = (data[0] >> 2) % 4;  // old file sizes, with or without a patch file
  static const int32_t old_sizes[] = {0, 10, 0x300, 0x14000};
  decode_source src;
  src.old_data = space.old_file.data();
  src.old_size = old_sizes[shape];
  if (data[0] & 0x10) {
    src.patch_data = space.patch_file.data();
    src.patch_size = int32_t(space.patch_file.size());
  }
  if (data[0] & 0x20) src.output_limit = 0x1000;

  // A copy of the stream in a buffer of its own, so a read past it is caught.
  std::vector<uint8_t> stream(data + 1, data + size);
  std::vector<uint8_t> out;
  const decode_result r = decode_stream(type, stream.data(), stream.size(), src, out);
  if (r.ok) {
    if (out.size() > src.output_limit) std::abort();
    if (!r.error.empty()) std::abort();
  } else {
    if (r.error.empty()) std::abort();
    if (r.error_offset >= stream.size() && !stream.empty()) std::abort();
  }
  return 0;
}
