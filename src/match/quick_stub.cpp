/*
 * Stands in for a finder by reporting no match for any input.
 */
#include "match/finders.h"

bool find_match_quick(const pass_input&, coding_pass&) { return false; }
