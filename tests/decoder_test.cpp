#include "coder/decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/command_bytes.h"
#include "support/files.h"
#include "support/generate.h"

namespace {

bytes hex(const std::string& text) {
  bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

bytes seeded_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  return random_bytes(n, rng);
}

// An old file and a patch file to copy from.
struct world {
  bytes old_file;
  bytes patch_file;
  decode_source source() const {
    decode_source s;
    s.old_data = old_file.data();
    s.old_size = int32_t(old_file.size());
    s.patch_data = patch_file.empty() ? nullptr : patch_file.data();
    s.patch_size = int32_t(patch_file.size());
    return s;
  }
  int32_t old_size() const { return int32_t(old_file.size()); }
};

world small_world() { return {seeded_bytes(0x14000, 1), seeded_bytes(0x200, 2)}; }

// Writes commands with the encoders and keeps what a reader must rebuild.
struct stream_builder {
  stream_builder(int t, const world& source) : type(t), w(source) {}
  int type;
  const world& w;
  bytes stream;
  bytes expected;
  std::vector<size_t> boundaries{0};  // stream offsets at which a command ends
  int32_t cursor = 0;

  void literal(int32_t n, unsigned seed = 7) {
    uint8_t buf[max_command_bytes];
    const int size = encode_literal_header(type, n, buf);
    ASSERT_GT(size, 0);
    const bytes data = seeded_bytes(size_t(n), seed);
    stream.insert(stream.end(), buf, buf + size);
    stream.insert(stream.end(), data.begin(), data.end());
    expected.insert(expected.end(), data.begin(), data.end());
    boundaries.push_back(stream.size());
  }

  // Skipped when the type has no form for it or cannot address the patch file.
  void copy(int32_t length, int32_t position) {
    if (type == 3 && position >= w.old_size()) return;
    uint8_t buf[max_command_bytes];
    const int size = encode_copy(type, length, position, cursor, false, buf);
    if (size == 0) return;
    const uint8_t* from = position < w.old_size() ? w.old_file.data() + position
                                                  : w.patch_file.data() + (position - w.old_size());
    stream.insert(stream.end(), buf, buf + size);
    expected.insert(expected.end(), from, from + length);
    boundaries.push_back(stream.size());
    cursor = position + length;
  }
};

// Commands that between them use every form a small world allows.
stream_builder many_forms(int type, const world& w) {
  stream_builder b(type, w);
  const int32_t patch = w.old_size();
  b.copy(5, 0);
  b.literal(1);
  b.copy(0x40, b.cursor + 0xFC);
  b.copy(0x80, b.cursor + 0x1FC);
  b.copy(0x3F, b.cursor + 0xFE);
  b.copy(7, 0x9000);
  b.copy(0x3FFF, 0x200);
  b.copy(9, b.cursor - 0x4000);
  b.copy(3, b.cursor + 0x3FFF);
  b.copy(4, patch + 12);
  b.literal(0x3F);
  b.literal(0x40);
  b.literal(0x7F);
  b.literal(0x80);
  b.copy(0x100, patch + 0x100);
  b.copy(6, w.old_size() - 6);
  b.copy(0x1F, b.cursor - 0x4001 > 0 ? b.cursor - 0x4001 : 0);
  b.copy(11, 0x13000);
  b.copy(2, patch + 0x1FE);
  b.literal(0x3FFF);
  b.copy(1, 1);
  return b;
}

TEST(Decoder, RebuildsEveryFormOfEveryType) {
  const world w = small_world();
  for (int type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    const stream_builder b = many_forms(type, w);
    std::vector<uint8_t> out;
    const decode_result r = decode_stream(type, b.stream.data(), b.stream.size(), w.source(), out);
    ASSERT_TRUE(r.ok) << r.error << " at " << r.error_offset;
    EXPECT_EQ(r.commands, b.boundaries.size() - 1);
    EXPECT_EQ(out, b.expected);
  }
}

TEST(Decoder, RebuildsRandomCommands) {
  const world w = small_world();
  std::mt19937 rng(11);
  for (int type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    stream_builder b(type, w);
    for (int i = 0; i < 2000; ++i) {
      const int32_t length = 1 + int32_t(rng() % (rng() % 4 == 0 ? 0x3FFF : 40));
      switch (rng() % 4) {
        case 0: b.literal(length, unsigned(i)); break;
        case 1:  // near the cursor
          b.copy(length % 0x200 + 1, std::clamp<int32_t>(b.cursor + int32_t(rng() % 0x600) - 0x100,
                                                         0, w.old_size() - 0x200));
          break;
        case 2: b.copy(length, int32_t(rng() % uint32_t(w.old_size() - length))); break;
        default: {
          const int32_t n = 1 + int32_t(rng() % 0x100);
          const int32_t room = int32_t(w.patch_file.size()) - 12 - n + 1;
          b.copy(n, w.old_size() + 12 + int32_t(rng() % uint32_t(room)));
        }
      }
    }
    std::vector<uint8_t> out;
    const decode_result r = decode_stream(type, b.stream.data(), b.stream.size(), w.source(), out);
    ASSERT_TRUE(r.ok) << r.error << " at " << r.error_offset;
    EXPECT_EQ(out, b.expected);
  }
}

TEST(Decoder, PositionsBeyond24Bits) {
  world w{bytes(0x1000010), {}};
  for (size_t i = 0; i < 16; ++i) w.old_file[0x1000000 + i] = uint8_t(0xA0 + i);
  const struct {
    int type;
    const char* stream;
  } cases[] = {
      {1, "85 FF 01 00 00 00"},
      {4, "C5 FF 01 00 00 00"},
      {2, "85 FF FF FF 01 00 00 00"},
      {2, "85 FF FF FE"},  // the far 24-bit form's last position, 0x7FFFFE
  };
  for (const auto& c : cases) {
    const bytes stream = hex(c.stream);
    std::vector<uint8_t> out;
    const decode_result r = decode_stream(c.type, stream.data(), stream.size(), w.source(), out);
    ASSERT_TRUE(r.ok) << c.stream << ": " << r.error;
    const size_t from = stream.size() == 4 ? 0x7FFFFE : 0x1000000;
    EXPECT_EQ(out, bytes(w.old_file.begin() + long(from), w.old_file.begin() + long(from) + 5));
  }
}

// Values in a longer form than needed are unambiguous, so they are read.
TEST(Decoder, LongFormsOfShortValuesAreRead) {
  world w{to_bytes("0123456789"), {}};
  const struct {
    int type;
    const char* stream;
    const char* expected;
  } cases[] = {
      {1, "00 00 02 41 42", "AB"},
      {1, "00 00 00 00 00 01 43", "C"},
      {3, "80 00 03 00", "012"},
      {1, "83 FE 00 00 02", "234"},
      {1, "83 FF 00 00 00 02", "234"},
      {1, "83 FD 40 02", "234"},
      {2, "40 01 44", "D"},
      {2, "C0 03 80 00 02", "234"},
      {2, "83 FF FF FF 00 00 00 02", "234"},
      {4, "00 00 01 45", "E"},
      {4, "80 00 00 00 00 02 01", "12"},
      {4, "C3 FE 00 00 04", "456"},
  };
  for (const auto& c : cases) {
    const bytes stream = hex(c.stream);
    std::vector<uint8_t> out;
    const decode_result r = decode_stream(c.type, stream.data(), stream.size(), w.source(), out);
    ASSERT_TRUE(r.ok) << c.stream << ": " << r.error;
    EXPECT_EQ(out, to_bytes(c.expected)) << c.stream;
  }
}

TEST(Decoder, ReportsTheFirstFaultWithItsOffset) {
  world w{to_bytes("0123456789"), to_bytes("MLX2crc.cnt.abcdef")};
  const struct {
    int type;
    const char* stream;
    size_t offset;
  } cases[] = {
      {0, "01 41", 0},
      {5, "01 41", 0},
      {2, "00", 0},                    // never written
      {2, "01 41 80 00", 2},           // never written
      {4, "40 41", 0},                 // never written
      {4, "01 41 7F", 2},              // never written
      {1, "00 00 00 00 00 00", 0},     // count 0
      {1, "80 00 00 00 00 00 00", 0},  // length 0
      {2, "40 00", 0},                 // count 0
      {2, "C0 00 00 00", 0},           // length 0
      {4, "C0 00 00 00 00 00 FE 00 00 00", 0},
      {1, "05 41 42", 0},                       // data cut short
      {1, "02 41 42 00 00", 3},                 // header cut short
      {1, "83", 0},                             // position missing
      {2, "83 00", 0},                          // near position cut short
      {2, "83 80 00", 0},                       // far position cut short
      {2, "83 FF FF FF 00 00", 0},              // 32-bit position cut short
      {1, "83 FD 3F FF", 0},                    // before the old file
      {1, "83 08", 0},                          // runs past the old file's end
      {1, "83 FE 00 00 08", 0},                 // straddles into the patch file
      {1, "83 FE 00 00 15", 0},                 // patch file header (offset 11)
      {1, "83 FE 00 00 16 83 FE 00 00 1B", 5},  // offsets 12 and 17: past the end
      {1, "83 FF 80 00 00 00", 0},              // negative 32-bit position
      {2, "83 FF FF FF FF FF FF FF", 0},
      {3, "83 07 83 FE", 2},  // type 3 never reads the patch file
      {4, "83 0A", 0},        // F clear: old_cursor + 10 + 3 > 10
      {4, "C1 00", 0},        // F set: old_cursor + 0x100
  };
  for (const auto& c : cases) {
    const bytes stream = hex(c.stream);
    std::vector<uint8_t> out;
    const decode_result r = decode_stream(c.type, stream.data(), stream.size(), w.source(), out);
    EXPECT_FALSE(r.ok) << "type " << c.type << ": " << c.stream;
    EXPECT_EQ(r.error_offset, c.offset) << "type " << c.type << ": " << c.stream;
    EXPECT_FALSE(r.error.empty());
  }
  const bytes fine = hex("83 FE 00 00 16 83 FE 00 00 19");  // patch offsets 12 to 17
  std::vector<uint8_t> out;
  const decode_result r = decode_stream(1, fine.data(), fine.size(), w.source(), out);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(out, to_bytes("abcdef"));
}

TEST(Decoder, RefusesOutputBeyondTheLimit) {
  world w{to_bytes("0123456789"), {}};
  decode_source src = w.source();
  src.output_limit = 12;
  const bytes copies = hex("8A 00 82 FE 00 00 00");  // 10 bytes, then 2: ends at 12
  std::vector<uint8_t> out;
  EXPECT_TRUE(decode_stream(1, copies.data(), copies.size(), src, out).ok);
  const bytes over = hex("8A 00 83 FE 00 00 00");
  decode_result r = decode_stream(1, over.data(), over.size(), src, out);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_offset, 2u);
  const bytes literal = hex("8A 00 03 41 42 43");
  r = decode_stream(1, literal.data(), literal.size(), src, out);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_offset, 2u);
}

TEST(Decoder, EmptyStreamIsAnEmptyFile) {
  world w{to_bytes("x"), {}};
  std::vector<uint8_t> out{1, 2};
  const decode_result r = decode_stream(2, nullptr, 0, w.source(), out);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.commands, 0u);
  EXPECT_TRUE(out.empty());
}

// A stream cut anywhere decodes only at the end of a command; otherwise the
// fault lies in the command that was cut.
TEST(Decoder, StreamCutAtEveryLength) {
  const world w = small_world();
  for (int type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    const stream_builder b = many_forms(type, w);
    size_t next_boundary = 0;
    for (size_t cut = 0; cut <= b.stream.size(); ++cut) {
      while (b.boundaries[next_boundary] < cut) ++next_boundary;
      std::vector<uint8_t> out;
      const decode_result r = decode_stream(type, b.stream.data(), cut, w.source(), out);
      const bool at_boundary = b.boundaries[next_boundary] == cut;
      ASSERT_EQ(r.ok, at_boundary) << "cut " << cut;
      if (!r.ok) {
        EXPECT_EQ(r.error_offset, b.boundaries[next_boundary - 1]) << "cut " << cut;
      } else {
        EXPECT_EQ(r.commands, next_boundary);
      }
    }
  }
}

// Every byte replaced by every other value: the decoder never reads or copies
// outside its buffers (the sanitizer build checks) and always gives an answer.
TEST(Decoder, EveryByteTakingEveryValue) {
  const world w = small_world();
  for (int type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    stream_builder b = many_forms(type, w);
    bytes stream = b.stream;
    // Long literal data adds nothing here but time; keep the headers.
    if (stream.size() > 0x400) stream.resize(0x400);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < stream.size(); ++i) {
      const uint8_t keep = stream[i];
      for (int v = 0; v < 256; ++v) {
        stream[i] = uint8_t(v);
        const decode_result r = decode_stream(type, stream.data(), stream.size(), w.source(), out);
        if (r.ok) continue;
        ASSERT_LT(r.error_offset, stream.size());
        ASSERT_FALSE(r.error.empty());
      }
      stream[i] = keep;
    }
  }
}

}  // namespace
