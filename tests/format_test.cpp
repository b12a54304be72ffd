/*
 * Pins the byte encoding of copy and literal commands for format types 1 to 4 by comparing encoder
 * output with hex text. A helper lays a list of commands out as a stream, carrying the old-file
 * cursor from copy to copy, and the worked example is also decoded back to the new text. The other
 * tests call the encoders directly at the lengths and distances where the form changes.
 * Throughout, a return of 0 means that no form exists.
 */
#include "format/command_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coder/decoder.h"
#include "support/files.h"

namespace {

// An n of 0 gives empty text, so an encoder that refuses a case fails the comparison with its
// expected bytes instead of reading buf.
std::string show(const uint8_t* p, int n) {
  std::string s;
  // Room for a space, two hex digits and the terminating null.
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

std::string show(const bytes& b) { return show(b.data(), int(b.size())); }

struct command {
  int32_t length;    // bytes of the new file this command produces
  int32_t position;  // -1: literal run
};

// Writes the commands as a reader would meet them, tracking old_cursor.
bytes write_stream(int type, bool quick_only, const std::vector<command>& commands,
                   const std::string& new_file) {
  bytes stream;
  int32_t cursor = 0;
  size_t new_pos = 0;
  for (const command& c : commands) {
    uint8_t buf[max_command_bytes];
    if (c.position < 0) {
      const int n = encode_literal_header(type, c.length, buf);
      stream.insert(stream.end(), buf, buf + n);
      stream.insert(stream.end(), new_file.begin() + long(new_pos),
                    new_file.begin() + long(new_pos) + c.length);
    } else {
      const int n = encode_copy(type, c.length, c.position, cursor, quick_only, buf);
      // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. A
      // refused copy adds no bytes here.
      EXPECT_GT(n, 0);
      stream.insert(stream.end(), buf, buf + n);
      // Only copies move the cursor, to the end of what they read; a literal leaves it alone,
      // while new_pos advances for both.
      cursor = c.position + c.length;
    }
    new_pos += size_t(c.length);
  }
  return stream;
}

const std::string old_text = "the quick brown fox jumps over the lazy dog";
const std::string new_text = "the quick red fox jumps over the lazy brown dog!";

// The lengths sum to 48, the size of new_text. The copy distances are 0, 5, -30 and 24: after {25,
// 15} the cursor is 40, so {6, 10} goes back 30, and {3, 40} then starts from 16.
const std::vector<command> example_commands = {{10, 0}, {3, -1}, {25, 15},
                                               {6, 10}, {3, 40}, {1, -1}};

TEST(Format, WorkedExampleInAllFourTypes) {
  // The backward copy sets the types apart. Its distance is stored as 0x4000 - 30 = 0x3FE2, after
  // a marker FD in types 1 and 4 or FF in type 3, and without a marker in type 2, which stores its
  // other distances here that way too.
  const char* expected[] = {
      "8A 00 03 72 65 64 99 05 86 FD 3F E2 83 18 01 21",
      "8A 40 00 03 72 65 64 99 40 05 86 3F E2 83 40 18 01 21",
      "8A 00 03 72 65 64 99 05 86 FF 3F E2 83 18 01 21",
      "8A 00 03 72 65 64 99 05 C6 FD 3F E2 83 18 01 21",
  };
  const bytes old_file = to_bytes(old_text);
  for (int type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    const bytes stream = write_stream(type, false, example_commands, new_text);
    EXPECT_EQ(show(stream), expected[type - 1]);

    decode_source src;
    src.old_data = old_file.data();
    src.old_size = int32_t(old_file.size());
    std::vector<uint8_t> rebuilt;
    const decode_result r = decode_stream(type, stream.data(), stream.size(), src, rebuilt);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.commands, 6u);
    EXPECT_EQ(rebuilt, to_bytes(new_text));
  }
}

TEST(Format, WorkedExampleInQuickMode) {
  // The backward copy becomes a literal of "brown ", so the cursor stays at 40 and the next copy
  // has distance 0, written 83 00.
  const std::vector<command> quick = {{10, 0}, {3, -1}, {25, 15}, {6, -1}, {3, 40}, {1, -1}};
  const bytes stream = write_stream(3, true, quick, new_text);
  EXPECT_EQ(show(stream), "8A 00 03 72 65 64 99 05 06 62 72 6F 77 6E 20 83 00 01 21");
  EXPECT_EQ(stream.size(), 19u);
  uint8_t buf[max_command_bytes];
  EXPECT_EQ(encode_copy(3, 6, 10, 40, true, buf), 0) << "a backward copy has no quick form";
}

struct single_case {
  int type;
  int32_t distance;
  int32_t position;  // used when distance is 0x7FFFFFFF
  const char* expected;
};

// Marks a row that gives its position outright. It must be tested before the addition, because
// cursor + 0x7FFFFFFF overflows int32_t.
constexpr int32_t absolute = 0x7FFFFFFF;

TEST(Format, SingleCopiesAtCursor0x10000) {
  // In type 1, 0xFC is the last one-byte distance; FD then announces distance + 0x4000 in two
  // bytes, up to 0xBFFE. Beyond that the position itself follows, in three bytes after FE or four
  // after FF: 0x10000 + 0xBFFF gives 01 BF FF. Type 2 sets the top bit of a three-byte position,
  // with FF FF FF kept as the marker for four bytes. Type 4 adds 0x100 to the one-byte distance
  // through bit 0x40 of the header.
  const single_case cases[] = {
      {1, 0xFC, 0, "85 FC"},
      {1, 0xFD, 0, "85 FD 40 FD"},
      {1, -1, 0, "85 FD 3F FF"},
      {1, -0x4000, 0, "85 FD 00 00"},
      {1, 0xBFFE, 0, "85 FD FF FE"},
      {1, 0xBFFF, 0, "85 FE 01 BF FF"},
      {1, -0x4001, 0, "85 FE 00 BF FF"},
      {1, absolute, 0x1000000, "85 FF 01 00 00 00"},
      {2, -0x4000, 0, "85 00 00"},
      {2, 0x3FFF, 0, "85 7F FF"},
      {2, 0x4000, 0, "85 81 40 00"},
      {2, absolute, 0x7FFFFE, "85 FF FF FE"},
      {2, absolute, 0x7FFFFF, "85 FF FF FF 00 7F FF FF"},
      {3, 0xFE, 0, "85 FE"},
      {3, 0xFF, 0, "85 FF 40 FF"},
      {3, -1, 0, "85 FF 3F FF"},
      {4, 0xFF, 0, "85 FF"},
      {4, 0x100, 0, "C5 00"},
      {4, 0x1FC, 0, "C5 FC"},
      {4, 0x1FD, 0, "C5 FD 41 FD"},
      {4, -1, 0, "C5 FD 3F FF"},
  };
  const int32_t cursor = 0x10000;
  for (const single_case& c : cases) {
    const int32_t p = c.distance == absolute ? c.position : cursor + c.distance;
    SCOPED_TRACE(testing::Message() << "type " << c.type << " P 0x" << std::hex << p);
    uint8_t buf[max_command_bytes];
    const int n = encode_copy(c.type, 5, p, cursor, false, buf);
    EXPECT_EQ(show(buf, n), c.expected);
  }
}

TEST(Format, Type3PositionsWithoutAForm) {
  const int32_t cursor = 0x10000;
  struct {
    // 0xFF and -1 do have a two-byte form in type 3, so there quick_only alone causes the refusal.
    // 0xBFFF and -0x4001 lie just outside that form and are refused either way.
    int32_t distance;
    bool quick_only;
  } cases[] = {{0xFF, true}, {-1, true}, {0xBFFF, false}, {-0x4001, false}, {0xBFFF, true}};
  for (const auto& c : cases) {
    uint8_t buf[max_command_bytes];
    EXPECT_EQ(encode_copy(3, 5, cursor + c.distance, cursor, c.quick_only, buf), 0)
        << std::hex << c.distance;
  }
  uint8_t buf[max_command_bytes];
  EXPECT_EQ(show(buf, encode_copy(3, 5, cursor + 0xFE, cursor, true, buf)), "85 FE");
}

TEST(Format, LiteralHeadersAtTheirBounds) {
  // A zero count leads on to the next wider one: 00 then two bytes, or 00 00 00 then three. Type 2
  // instead sets bit 0x4000 on a two-byte count, so 0x40 becomes 40 40.
  struct {
    int type;
    int32_t n;
    const char* expected;
  } cases[] = {
      {1, 0x7F, "7F"},
      {1, 0x80, "00 00 80"},
      {1, 0xFFFF, "00 FF FF"},
      {1, 0x10000, "00 00 00 01 00 00"},
      {3, 0x7F, "7F"},
      {3, 0x80, "00 00 80"},
      {3, 0xFFFF, "00 FF FF"},
      {3, 0x10000, "00 00 00 01 00 00"},
      {4, 0x3F, "3F"},
      {4, 0x40, "00 00 40"},
      {4, 0xFFFFFF, "00 00 00 FF FF FF"},
      {2, 0x3F, "3F"},
      {2, 0x40, "40 40"},
      {2, 0x3FFF, "7F FF"},
      {1, 1, "01"},
      {1, 0xFFFFFF, "00 00 00 FF FF FF"},
  };
  for (const auto& c : cases) {
    uint8_t buf[max_command_bytes];
    EXPECT_EQ(show(buf, encode_literal_header(c.type, c.n, buf)), c.expected)
        << "type " << c.type << " n " << std::hex << c.n;
  }
}

TEST(Format, CopyHeadersAtTheirBounds) {
  // Lengths widen as in literal headers, with 0x80 set in the first byte. The type 4 flag 0x40
  // shares that byte, which leaves six bits for a short length: 0x3F with the flag gives FF, and
  // 0x40 needs the longer form.
  struct {
    int type;
    int32_t length;
    uint8_t flag;
    const char* expected;
  } cases[] = {
      {1, 0x7F, 0, "FF"},
      {1, 0x80, 0, "80 00 80"},
      {3, 0x7F, 0, "FF"},
      {3, 0x80, 0, "80 00 80"},
      {1, 0x10000, 0, "80 00 00 01 00 00"},
      {2, 0x3F, 0, "BF"},
      {2, 0x40, 0, "C0 40"},
      {2, 0x3FFF, 0, "FF FF"},
      {4, 0x3F, 0, "BF"},
      {4, 0x3F, 0x40, "FF"},
      {4, 0x40, 0, "80 00 40"},
      {4, 0x40, 0x40, "C0 00 40"},
      {4, 0x10000, 0x40, "C0 00 00 01 00 00"},
  };
  for (const auto& c : cases) {
    uint8_t buf[max_command_bytes];
    EXPECT_EQ(show(buf, encode_copy_header(c.type, c.length, c.flag, buf)), c.expected)
        << "type " << c.type << " L " << std::hex << c.length;
  }
}

TEST(Format, RunLimitsAndValuesBeyondThem) {
  EXPECT_EQ(max_run_length(1), 0xFFFFFF);
  EXPECT_EQ(max_run_length(2), 0x3FFF);
  EXPECT_EQ(max_run_length(3), 0xFFFFFF);
  EXPECT_EQ(max_run_length(4), 0xFFFFFF);
  uint8_t buf[max_command_bytes];
  EXPECT_EQ(encode_literal_header(2, 0x4000, buf), 0);
  EXPECT_EQ(encode_literal_header(1, 0x1000000, buf), 0);
  // An empty literal cannot be written, since a first byte of 00 already opens the longer count.
  EXPECT_EQ(encode_literal_header(1, 0, buf), 0);
  EXPECT_EQ(encode_copy_header(2, 0x4000, 0, buf), 0);
}

// FD is a marker in type 1, forcing the four-byte form. Type 3 has its marker at FF, and type 4
// reads FD as one only when header bit 0x40 is set, so both keep it as a plain distance.
TEST(Format, DistanceFDDiffersBetweenTypes) {
  uint8_t buf[max_command_bytes];
  EXPECT_EQ(encode_copy(3, 5, 0xFD, 0, false, buf), 2);
  EXPECT_EQ(encode_copy(4, 5, 0xFD, 0, false, buf), 2);
  EXPECT_EQ(encode_copy(1, 5, 0xFD, 0, false, buf), 4);
}

}  // namespace
