// For every form of a copy command, at both sides of its bounds: the bytes
// the writer writes, and the cost that the finders weigh against the length
// for a candidate in the old file (in the MODE 3 window for type 3). The two
// agree but for one form; the patch-file model is an estimate of its own,
// and the rows below show where it parts from the bytes.
#include <gtest/gtest.h>

#include <string>

#include "format/command_bytes.h"
#include "match/copy_cost.h"

namespace {

constexpr int32_t cursor = 0x10000;

struct form_case {
  int type;
  const char* form;  // length form, position form
  int32_t length;
  int32_t position;
  int written;  // bytes of the command: header and position field
  int cost;     // the finders' estimate for it
};

int written_size(int type, int32_t length, int32_t position) {
  uint8_t out[max_command_bytes];
  return encode_copy(type, length, position, cursor, false, out);
}

// Type 3 is MODE 3's: quick mode has no cost model.
cost_model model_of(int type) {
  return cost_model{type == 3 ? cost_kind::mode3 : old_cost_kind(type), cursor};
}

TEST(StreamLayout, OldFileCostIsTheSizeOfEveryCopyForm) {
  const form_case cases[] = {
      {1, "short, short forward", 5, cursor, 2, 2},
      {1, "short, short forward at its end", 0x7F, cursor + 0xFC, 2, 2},
      {1, "short, relative from the short end", 5, cursor + 0xFD, 4, 4},
      {1, "short, relative at its low end", 5, cursor - 0x4000, 4, 4},
      {1, "short, relative at its high end", 5, cursor + 0xBFFE, 4, 4},
      {1, "short, absolute 24 above", 5, cursor + 0xBFFF, 5, 5},
      {1, "short, absolute 24 below", 5, cursor - 0x4001, 5, 5},
      {1, "short, absolute 24 at its end", 5, 0xFFFFFF, 5, 5},
      {1, "short, absolute 32", 5, 0x1000000, 6, 6},
      {1, "16-bit, short forward", 0x80, cursor, 4, 4},
      {1, "16-bit at its end, relative", 0xFFFF, cursor - 1, 6, 6},
      {1, "24-bit, absolute 24", 0x10000, 0x100, 10, 10},
      {1, "24-bit at its end, absolute 32", 0xFFFFFF, 0x1000000, 11, 11},
      {2, "short, near at its low end", 5, cursor - 0x4000, 3, 3},
      {2, "short at its end, near at its high end", 0x3F, cursor + 0x3FFF, 3, 3},
      {2, "long, far", 0x40, cursor + 0x4000, 5, 5},
      {2, "long at its end, far at its end", 0x3FFF, 0x7FFFFE, 5, 5},
      {2, "short, far below", 5, cursor - 0x4001, 4, 4},
      // The one form whose estimate is smaller than its bytes.
      {2, "short, far 32-bit", 5, 0x7FFFFF, 8, 5},
      {2, "long, far 32-bit", 0x40, 0x1000000, 9, 6},
      {3, "short, short forward at its end", 5, cursor + 0xFE, 2, 2},
      {3, "short, relative from the short end", 5, cursor + 0xFF, 4, 4},
      {3, "short, relative behind", 0x7F, cursor - 1, 4, 4},
      {3, "16-bit, relative at its low end", 0x80, cursor - 0x4000, 6, 6},
      {3, "24-bit, relative at its high end", 0x10000, cursor + 0xBFFE, 9, 9},
      {4, "short, short forward without F", 0x3F, cursor + 0xFF, 2, 2},
      {4, "short, short forward with F", 5, cursor + 0x100, 2, 2},
      {4, "short, short forward at its end", 5, cursor + 0x1FC, 2, 2},
      {4, "short, relative from the short end", 5, cursor + 0x1FD, 4, 4},
      {4, "short, relative behind", 5, cursor - 1, 4, 4},
      {4, "16-bit, short forward", 0x40, cursor + 3, 4, 4},
      {4, "16-bit, absolute 24", 0xFFFF, cursor + 0xBFFF, 7, 7},
      {4, "24-bit, absolute 32", 0x10000, 0x1000000, 11, 11},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ": " + c.form);
    EXPECT_EQ(written_size(c.type, c.length, c.position), c.written);
    EXPECT_EQ(copy_cost(model_of(c.type), c.length, c.position), c.cost);
  }
}

TEST(StreamLayout, PatchFileModelIsAnEstimateOfItsOwn) {
  // Positions in the combined address space; the writer codes them as any.
  const form_case cases[] = {
      {1, "short, relative: estimated as near and short", 20, cursor + 4100, 4, 2},
      {1, "short, short forward: near and short", 20, cursor + 10, 2, 2},
      {1, "long, absolute 24: not near, long", 0x80, 0x200000, 7, 6},
      {1, "short, absolute 24 above 0x3FFFFF", 5, 0x400000, 5, 5},
      {2, "short, near", 5, cursor + 0x3FFF, 3, 2},
      {2, "short, far above 0x3FFFFF", 5, 0x400000, 4, 8},
      {2, "long, far 32-bit", 0x40, 0x7FFFFF, 9, 9},
      {4, "short, short forward with F", 5, cursor + 0x100, 2, 3},
      {4, "long, absolute 24", 0x40, 0x200000, 7, 7},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ": " + c.form);
    EXPECT_EQ(written_size(c.type, c.length, c.position), c.written);
    EXPECT_EQ(copy_cost(cost_model{patch_cost_kind(c.type), cursor}, c.length, c.position), c.cost);
  }
}

}  // namespace
