#include "patchfile/crc.h"

#include <array>

#include "cli/fatal_exit.h"
#include "run_state/run_state.h"

namespace {

constexpr uint32_t crc_poly = 0x04C11DB7;
constexpr int crc_slices = 8;

using crc_tables = std::array<std::array<uint32_t, 256>, crc_slices>;

// tables[0][b]: register after eight shift steps from b << 24; tables[k][b]:
// the same byte followed by k zero bytes, so that eight bytes can be folded
// into the register with eight independent look-ups.
constexpr crc_tables make_tables() {
  crc_tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b << 24;
    for (int i = 0; i < 8; ++i) r = (r & 0x80000000u) ? (r << 1) ^ crc_poly : r << 1;
    t[0][b] = r;
  }
  for (int k = 1; k < crc_slices; ++k)
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t prev = t[k - 1][b];
      t[k][b] = (prev << 8) ^ t[0][prev >> 24];
    }
  return t;
}

constexpr crc_tables tables = make_tables();

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

uint32_t crc_update(uint32_t reg, const uint8_t* data, size_t size) {
  while (size >= 8) {
    uint32_t hi = reg ^ load_be32(data);
    uint32_t lo = load_be32(data + 4);
    reg = tables[7][hi >> 24] ^ tables[6][(hi >> 16) & 0xFF] ^ tables[5][(hi >> 8) & 0xFF] ^
          tables[4][hi & 0xFF] ^ tables[3][lo >> 24] ^ tables[2][(lo >> 16) & 0xFF] ^
          tables[1][(lo >> 8) & 0xFF] ^ tables[0][lo & 0xFF];
    data += 8;
    size -= 8;
  }
  while (size > 0) {
    reg = (reg << 8) ^ tables[0][(reg >> 24) ^ *data];
    ++data;
    --size;
  }
  return reg;
}

uint32_t crc_finish(uint32_t reg) { return (reg & 0x80000000u) ? (reg << 1) ^ crc_poly : reg << 1; }

uint32_t crc_memory(const uint8_t* data, size_t size) { return crc_finish(crc_update(0, data, size)); }

uint32_t crc_file(FILE* stream, bool delete_on_failure) {
  run_state& run = the_run();
  long start = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  long end = std::ftell(stream);
  std::fseek(stream, start, SEEK_SET);

  uint32_t reg = 0;
  long remaining = end - start;
  while (remaining > 0) {
    size_t chunk = remaining < long(run.io_buffer_size) ? size_t(remaining) : size_t(run.io_buffer_size);
    // A run without an io_buffer cannot read at all; that is a failed read too.
    if (chunk == 0 || std::fread(run.io_buffer, 1, chunk, stream) != chunk)
      fatal_exit("Error while reading.", rc_failed, delete_on_failure);
    reg = crc_update(reg, run.io_buffer, chunk);
    remaining -= long(chunk);
  }
  std::fseek(stream, start, SEEK_SET);
  return crc_finish(reg);
}
