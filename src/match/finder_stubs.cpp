/*
 * Stands in for two finders, reporting no match and leaving the pass untouched.
 */
#include "match/finders.h"

bool find_match(const pass_input&, coding_pass&, int32_t) { return false; }
bool find_match_mode3(const pass_input&, coding_pass&) { return false; }
