#include "patchfile/crc.h"

#include <array>

#include "patchfile/layout.h"

namespace {

constexpr uint32_t crc_poly = 0x04C11DB7;
constexpr int crc_slices = 16;

using crc_tables = std::array<std::array<uint32_t, 256>, crc_slices>;

// tables[0][b]: register after eight shift steps from b << 24; tables[k][b]:
// the same byte followed by k zero bytes, so that sixteen bytes can be folded
// into the register with sixteen independent look-ups (slicing by 16; the
// tables take 16 KB, which stays in the first-level cache).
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

}  // namespace

uint32_t crc_update(uint32_t reg, const uint8_t* data, size_t size) {
  while (size >= 16) {
    uint32_t w0 = reg ^ get_be32(data);
    uint32_t w1 = get_be32(data + 4);
    uint32_t w2 = get_be32(data + 8);
    uint32_t w3 = get_be32(data + 12);
    reg = tables[15][w0 >> 24] ^ tables[14][(w0 >> 16) & 0xFF] ^ tables[13][(w0 >> 8) & 0xFF] ^
          tables[12][w0 & 0xFF] ^ tables[11][w1 >> 24] ^ tables[10][(w1 >> 16) & 0xFF] ^
          tables[9][(w1 >> 8) & 0xFF] ^ tables[8][w1 & 0xFF] ^ tables[7][w2 >> 24] ^
          tables[6][(w2 >> 16) & 0xFF] ^ tables[5][(w2 >> 8) & 0xFF] ^ tables[4][w2 & 0xFF] ^
          tables[3][w3 >> 24] ^ tables[2][(w3 >> 16) & 0xFF] ^ tables[1][(w3 >> 8) & 0xFF] ^
          tables[0][w3 & 0xFF];
    data += 16;
    size -= 16;
  }
  while (size > 0) {
    reg = (reg << 8) ^ tables[0][(reg >> 24) ^ *data];
    ++data;
    --size;
  }
  return reg;
}

uint32_t crc_finish(uint32_t reg) { return (reg & 0x80000000u) ? (reg << 1) ^ crc_poly : reg << 1; }

uint32_t crc_memory(const uint8_t* data, size_t size) {
  return crc_finish(crc_update(0, data, size));
}

bool crc_file(FILE* stream, uint8_t* buffer, uint32_t buffer_size, uint32_t& crc) {
  long start = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  long end = std::ftell(stream);
  std::fseek(stream, start, SEEK_SET);

  uint32_t reg = 0;
  long remaining = end - start;
  while (remaining > 0) {
    size_t chunk = remaining < long(buffer_size) ? size_t(remaining) : size_t(buffer_size);
    if (chunk == 0 || std::fread(buffer, 1, chunk, stream) != chunk) return false;
    reg = crc_update(reg, buffer, chunk);
    remaining -= long(chunk);
  }
  std::fseek(stream, start, SEEK_SET);
  crc = crc_finish(reg);
  return true;
}
