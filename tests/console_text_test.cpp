// The console's numbers and texts against printf's own formatting, their
// plain counterpart: the same bytes for values at the edges of each kind
// and widths narrower and wider than the digits.
#include "shell/console_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// The value's type must be the one the format names, since variadic arguments are not converted to
// it. The widest field used here, 30, fits the buffer easily.
std::string formatted(const char* format, int width, auto value) {
  char line[128];
  std::snprintf(line, sizeof line, format, width, value);
  return line;
}

TEST(ConsoleText, NumbersAsPrintfWritesThem) {
  // The values sit where the digit count or the sign changes, and at the limits of int and long.
  const long decimals[] = {0,        1,        -1,           9,           10,         -10,
                           99,       100,      -100,         87462,       2147483647, -2147483648L,
                           LONG_MAX, LONG_MIN, LONG_MAX - 1, LONG_MIN + 1};
  const unsigned long unsigneds[] = {0, 1, 9, 10, 233, 4294967295UL, ULONG_MAX};
  const unsigned long hexes[] = {0, 1, 0xa, 0xff, 0xeed3703c, 0x413b24a5, 0xffffffff, ULONG_MAX};
  const int widths[] = {0, 1, 3, 5, 8, 9, 10, 21, 30};
  std::string want;
  for (int width : widths) {
    for (long v : decimals) want += formatted("%*ld|", width, v);
    for (unsigned long v : unsigneds) want += formatted("%*lu|", width, v);
    // Hex is padded with zeros, the other two with blanks: 0xff at width 5 is "000ff".
    for (unsigned long v : hexes) want += formatted("%0*lx|", width, v);
  }
  // Percent signs must come out as they are, so put_text may not treat its text as a format.
  want += "text with 100% and %s in it";
  // The loops must keep the order of those above, because the two outputs are compared as one
  // string.
  auto print_all = [&] {
    for (int width : widths) {
      for (long v : decimals) {
        put_decimal(v, width);
        put_text("|");
      }
      for (unsigned long v : unsigneds) {
        put_unsigned(v, width);
        put_text("|");
      }
      for (unsigned long v : hexes) {
        put_hex(v, width);
        put_text("|");
      }
    }
    put_text("text with 100% and %s in it");
  };
  const std::string got = run_in_child(print_all).out;
  EXPECT_EQ(got, want);
}

}  // namespace
