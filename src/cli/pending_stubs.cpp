// Placeholders for the pieces that are not on this branch yet; each goes when
// its real definition arrives.
#include <cstdio>

#include "match/finders.h"
#include "match/index.h"

int32_t build_index(const index_input& in, position_index&) { return in.mode; }
