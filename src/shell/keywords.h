// Keywords on a command line, as both programs read them: whole arguments
// compared without regard to case, anywhere on the line, each consumed once
// it is recognised; the names are then the arguments left over, in order.
#pragma once
#include <cstdint>

// Index of the first unconsumed argument from 1 on equal to `keyword` (any
// argument when null), now marked in `used` (one byte per argument); 0 when
// there is none.
int match_keyword(const char* keyword, int argc, char** argv, uint8_t* used);

// The number that a keyword's value begins with, read as the C library's
// atol reads it in the "C" locale: white space skipped, a sign, decimal
// digits up to the first other character (0 when there are none), and
// LONG_MAX or LONG_MIN for a number beyond them. Written here because the
// library's number reading is more code than a run touches otherwise.
long keyword_number(const char* text);

// The keyword of the null-ended list `keywords` that `text` looks like a slip
// of, compared without regard to case: one letter wrong, missing, added or
// two neighbours swapped (two such slips in a keyword of six letters or
// more), or the keyword cut short after three letters or more; null when
// none is that close, and for the keyword itself.
const char* near_keyword(const char* text, const char* const* keywords);
