#include "patchfile/crc.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/processor.h"
#include "format/container_layout.h"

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

uint32_t table_update(uint32_t reg, const uint8_t* data, size_t size) {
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

#if defined(__x86_64__)
// x^n mod P: the factors that carry a 64-bit half of a 128-bit remainder n - 64
// or n bits further along the message.
constexpr uint64_t x_power_mod(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= uint64_t(1) << 32 | crc_poly;
  }
  return r;
}

constexpr uint64_t x_576 = x_power_mod(576), x_512 = x_power_mod(512);
constexpr uint64_t x_192 = x_power_mod(192), x_128 = x_power_mod(128);

// Sixteen message bytes as one 128-bit polynomial, the first byte's top bit
// the highest power.
__attribute__((target("pclmul,ssse3"))) inline __m128i load_block(const uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^d + next, reduced to 128 bits modulo P: each 64-bit half of x is
// multiplied by its power of x mod P (k holds x^(d + 64) mod P high, x^d mod
// P low), and the two products of at most 96 bits are added.
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Four remainders of 128 bits run side by side, each taking every fourth
// block (512 bits apart), so that the multiplications overlap; they are
// folded into one, and so is each further block of 16 bytes. The 128-bit
// remainder is congruent to the message modulo P; the table routine turns
// its 16 bytes into the register, and takes the last bytes after it. The
// register at the start is the message's first four bytes added in, as in
// the table routine.
__attribute__((target("pclmul,ssse3"))) uint32_t clmul_update(uint32_t reg, const uint8_t* data,
                                                              size_t size) {
  if (size < 64) return table_update(reg, data, size);
  const __m128i by_512 = _mm_set_epi64x(int64_t(x_576), int64_t(x_512));
  const __m128i by_128 = _mm_set_epi64x(int64_t(x_192), int64_t(x_128));
  __m128i x0 = _mm_xor_si128(load_block(data), _mm_set_epi32(int(reg), 0, 0, 0));
  __m128i x1 = load_block(data + 16);
  __m128i x2 = load_block(data + 32);
  __m128i x3 = load_block(data + 48);
  data += 64;
  size -= 64;
  while (size >= 64) {
    x0 = fold(x0, by_512, load_block(data));
    x1 = fold(x1, by_512, load_block(data + 16));
    x2 = fold(x2, by_512, load_block(data + 32));
    x3 = fold(x3, by_512, load_block(data + 48));
    data += 64;
    size -= 64;
  }
  __m128i x = fold(fold(fold(x0, by_128, x1), by_128, x2), by_128, x3);
  while (size >= 16) {
    x = fold(x, by_128, load_block(data));
    data += 16;
    size -= 16;
  }
  alignas(16) uint8_t rest[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
  return table_update(table_update(0, rest, sizeof rest), data, size);
}

// Asked once, at start-up: the hot paths read a plain flag.
const bool has_clmul = this_processor().pclmul && this_processor().ssse3;
#endif

}  // namespace

bool crc_path_runs(crc_path path) {
#if defined(__x86_64__)
  return path == crc_path::table || has_clmul;
#else
  return path == crc_path::table;
#endif
}

uint32_t crc_update_by(crc_path path, uint32_t reg, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (path == crc_path::clmul) return clmul_update(reg, data, size);
#endif
  (void)path;
  return table_update(reg, data, size);
}

uint32_t crc_update(uint32_t reg, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (has_clmul) return clmul_update(reg, data, size);
#endif
  return table_update(reg, data, size);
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
