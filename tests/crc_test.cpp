/*
 * Checks the CRC routines against fixed values and against reference_crc, a bit-by-bit
 * calculation. crc_update carries a raw register, starting at 0, across pieces of data, and
 * crc_finish turns it into the final value once at the end; crc_memory gives that value for one
 * block. crc_file does the same for a stream, from its current position to its end, through a
 * buffer the caller supplies, and reports a read that falls short. Random data comes from fixed
 * seeds, so a failure can be repeated.
 */
#include "patchfile/crc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/container_files.h"
#include "support/files.h"
#include "support/generate.h"

namespace {

// The buffer size is a parameter so that one file can be read in pieces of different lengths. A
// failed read is recorded as a test failure, but the function still closes the file and returns.
uint32_t crc_of_file(const std::string& path, uint32_t buffer_size, long start = 0) {
  std::vector<uint8_t> buffer(buffer_size);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, start, SEEK_SET);
  uint32_t crc = 0;
  EXPECT_TRUE(crc_file(f, buffer.data(), buffer_size, crc));
  std::fclose(f);
  return crc;
}

// crc_file through a buffer of `size` bytes, for streams that must read whole.
struct crc_reader {
  explicit crc_reader(uint32_t size) : buffer(size) {}
  // The buffer is kept between calls and still holds bytes of the previous stream, so a last piece
  // shorter than the buffer must be counted by its own length.
  uint32_t operator()(FILE* f) {
    uint32_t crc = 0;
    EXPECT_TRUE(crc_file(f, buffer.data(), uint32_t(buffer.size()), crc));
    return crc;
  }
  std::vector<uint8_t> buffer;
};

}  // namespace

TEST(Crc, CheckValues) {
  struct row {
    std::string input;
    uint32_t crc;
  };
  // The register starts at 0 and zero bytes leave it there, so an empty input and 1000 zero bytes
  // both give 0. Length is not part of the value.
  const row rows[] = {
      {"", 0x00000000},          {std::string(1000, '\0'), 0x00000000},
      {"123456789", 0x17820F49}, {"abc", 0x582E7318},
      {"a", 0x5408ABF7},
  };
  temp_dir dir;
  for (const row& r : rows) {
    bytes b = to_bytes(r.input);
    EXPECT_EQ(reference_crc(b), r.crc) << r.input.size() << " bytes";
    EXPECT_EQ(crc_memory(b.data(), b.size()), r.crc) << r.input.size() << " bytes";
    write_file(dir.file("f"), b);
    EXPECT_EQ(crc_of_file(dir.file("f"), 409600), r.crc) << r.input.size() << " bytes";
  }
}

TEST(Crc, ThirtyTwoTrailingBitsWouldGiveAnotherValue) {
  // The plain table register, i.e. one zero bit short.
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc_update(0, digits, sizeof digits), 0x89A1897Fu);
  // The one missing zero bit, worked through: the top bit of 89a1897f is set, so the shift to the
  // left gives 134312fe, and XOR with the polynomial 04c11db7 gives 17820f49.
  EXPECT_EQ(crc_finish(0x89A1897F), 0x17820F49u);
}

TEST(Crc, TableDrivenEqualsBitwiseOnRandomData) {
  std::mt19937 rng(2024);
  for (size_t n = 0; n < 600; ++n) {
    bytes b = random_bytes(n, rng);
    ASSERT_EQ(crc_memory(b.data(), b.size()), reference_crc(b)) << n << " bytes";
  }
  for (size_t n : {4095u, 4096u, 4097u, 65537u, 300000u}) {
    bytes b = random_bytes(n, rng);
    ASSERT_EQ(crc_memory(b.data(), b.size()), reference_crc(b)) << n << " bytes";
  }
}

// Each way crc_update can take against the bit-serial definition and the
// plain table: every length up to past four blocks of 64 bytes, at every
// alignment, from any register.
TEST(Crc, EveryPathEqualsThePlainOneAtEveryLengthAndAlignment) {
  std::mt19937 rng(31);
  // Room for the largest start offset, 15, plus the largest length, 320, which is five blocks of
  // 64.
  const bytes data = random_bytes(320 + 16, rng);
  for (crc_path path : {crc_path::table, crc_path::clmul}) {
    // Carry-less multiplication needs support from the processor; where a path cannot run it is
    // skipped and the test still passes.
    if (!crc_path_runs(path)) continue;
    for (size_t align = 0; align < 16; ++align)
      for (size_t n = 0; n + align <= data.size() && n <= 320; ++n) {
        const uint8_t* p = data.data() + align;
        // From register 0 the finished value can be compared with the definition itself.
        ASSERT_EQ(crc_finish(crc_update_by(path, 0, p, n)), reference_crc(p, n))
            << int(path) << ": " << n << " bytes at " << align;
        const uint32_t reg = uint32_t(rng());
        // reference_crc takes no starting register, so from a random one the table path serves as
        // the measure, and the raw registers are compared without crc_finish.
        ASSERT_EQ(crc_update_by(path, reg, p, n), crc_update_by(crc_path::table, reg, p, n))
            << int(path) << ": " << n << " bytes at " << align << " from " << reg;
      }
  }
}

TEST(Crc, EveryPathEqualsThePlainOneOnLongData) {
  std::mt19937 rng(32);
  const bytes data = random_bytes(1 << 20, rng);
  // Uniform data as extremes: zeros must keep the register at 0 throughout, while ones feed a set
  // bit at every step.
  const bytes zeros(70000, 0), ones(70000, 0xFF);
  for (crc_path path : {crc_path::table, crc_path::clmul}) {
    if (!crc_path_runs(path)) continue;
    for (size_t n : {4095u, 4096u, 4097u, 65537u, 409600u, 1u << 20}) {
      const uint32_t reg = uint32_t(rng());
      ASSERT_EQ(crc_update_by(path, reg, data.data(), n),
                crc_update_by(crc_path::table, reg, data.data(), n))
          << int(path) << ": " << n << " bytes";
    }
    for (const bytes* b : {&zeros, &ones})
      ASSERT_EQ(crc_finish(crc_update_by(path, 0, b->data(), b->size())), reference_crc(*b))
          << int(path);
  }
}

TEST(Crc, ChunksChainToTheSameValue) {
  std::mt19937 rng(7);
  bytes b = random_bytes(5000, rng);
  uint32_t whole = crc_memory(b.data(), b.size());
  for (int trial = 0; trial < 50; ++trial) {
    uint32_t reg = 0;
    size_t pos = 0;
    while (pos < b.size()) {
      // A piece may have length 0, which must leave the register as it is. The last piece is cut
      // to what is left.
      size_t n = std::min<size_t>(rng() % 40, b.size() - pos);
      reg = crc_update(reg, b.data() + pos, n);
      pos += n;
    }
    // crc_finish belongs here and not in the loop: applied to each piece, it would push an extra
    // bit into the register every time.
    ASSERT_EQ(crc_finish(reg), whole);
  }
}

TEST(Crc, FileEqualsBitwiseAtBufferBoundaries) {
  std::mt19937 rng(99);
  temp_dir dir;
  const uint32_t sizes[] = {12, 13, 409600};
  // Lengths on and beside the multiples of the buffer sizes: 24 is twice 12, 26 twice 13, 156 is
  // 12 times 13 and so a multiple of both, and 819200 is twice 409600.
  for (size_t n : {0u, 1u, 11u, 12u, 13u, 24u, 25u, 26u, 155u, 156u, 157u, 409599u, 409600u,
                   409601u, 819200u, 1000000u}) {
    bytes b = random_bytes(n, rng);
    write_file(dir.file("f"), b);
    uint32_t want = reference_crc(b);
    for (uint32_t size : sizes)
      ASSERT_EQ(crc_of_file(dir.file("f"), size), want) << n << " bytes, buffer " << size;
  }
}

TEST(Crc, ReadsEveryByteOnceAndNothingPastTheEnd) {
  crc_reader crc_of(12);
  std::mt19937 rng(5);
  for (size_t length : {0u, 1u, 11u, 12u, 13u, 24u, 36u, 37u}) {
    counted_stream s;
    s.data = random_bytes(length, rng);
    s.claimed = length;
    FILE* f = open_counted(s);
    EXPECT_EQ(crc_of(f), reference_crc(s.data)) << length;
    EXPECT_EQ(s.delivered, length);
    // No read may be tried once the data is used up. Lengths such as 24 and 36 show it: they fill
    // the buffer of 12 exactly, and code that waited for a short read would ask once more.
    EXPECT_EQ(s.reads_at_end, 0) << length << " bytes";
    std::fclose(f);
  }
}

TEST(Crc, CoversTheTailAndRestoresThePosition) {
  temp_dir dir;
  bytes b = {'M', 'L', 'X', '2', 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 7};
  for (char c : std::string("tail of the file")) b.push_back(uint8_t(c));
  write_file(dir.file("p"), b);
  crc_reader crc_of(13);
  FILE* f = std::fopen(dir.file("p").c_str(), "rb");
  // Starts behind the magic and the total, as for a patch file. The 20 bytes from here on need
  // more than one filling of the 13-byte buffer.
  std::fseek(f, 8, SEEK_SET);
  EXPECT_EQ(crc_of(f), reference_crc(b.data() + 8, b.size() - 8));
  EXPECT_EQ(std::ftell(f), 8);
  uint8_t word[4];
  // Reads on from offset 8 to show that the restored position holds for real reads too: the count
  // word 0, 0, 0, 7 comes next.
  ASSERT_EQ(std::fread(word, 1, 4, f), 4u);
  EXPECT_EQ(word[3], 7);
  std::fclose(f);
}

TEST(Crc, StreamAtItsEndGivesZeroWithoutReading) {
  crc_reader crc_of(12);
  counted_stream s;
  s.data = to_bytes("some bytes");
  s.claimed = s.data.size();
  FILE* f = open_counted(s);
  // Nothing lies between the position and the end, so the result is the CRC of no data, and the
  // position must stay at the end.
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(crc_of(f), 0u);
  EXPECT_EQ(s.delivered, 0u);
  EXPECT_EQ(s.reads_at_end, 0);
  EXPECT_EQ(std::ftell(f), long(s.data.size()));
  std::fclose(f);
}

TEST(Crc, AShortReadOrNoBufferIsAFailedRead) {
  struct row {
    size_t delivered, claimed;
    uint32_t buffer;
    bool ok;
  };
  // A buffer of 0 bytes fails only if there is something to read; with an empty stream the call
  // succeeds.
  const row rows[] = {
      {30, 30, 12, true},      {30, 40, 12, false},  // the stream ends before its measured end
      {30, 31, 409600, false}, {30, 30, 0, false},   // nothing to read into
      {0, 0, 0, true},                               // nothing to read
  };
  for (const row& r : rows) {
    counted_stream s;
    s.data = bytes(r.delivered, 'x');
    s.claimed = r.claimed;
    FILE* f = open_counted(s);
    std::vector<uint8_t> buffer(r.buffer);
    // A recognisable value, to show that a failed call leaves the caller's crc untouched.
    uint32_t crc = 0x12345678;
    EXPECT_EQ(crc_file(f, buffer.data(), r.buffer, crc), r.ok)
        << r.delivered << " of " << r.claimed;
    if (!r.ok) {
      EXPECT_EQ(crc, 0x12345678u);
    }
    std::fclose(f);
  }
}
