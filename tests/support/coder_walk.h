// The coder loop without the writing, for the tests, benchmarks and fuzz
// checks that drive a finder as a coder does. From new_pos 0 and
// old_cursor 0: a copy moves new_pos past it and old_cursor to its end;
// otherwise a literal run grows one byte at a time until the finder answers
// or the run is run_limit bytes long, and the position where it answered is
// asked again as the next command's first question (the finder's cache
// answers there).
#pragma once
#include <cstdint>

#include "match/match.h"

enum class walk_answer { literal, copy, stop };

struct walk_totals {
  long searches = 0;  // questions asked, the repeated ones included
  long copies = 0;
  long copied_bytes = 0;
  long literal_bytes = 0;
  bool stopped = false;  // an answer was walk_answer::stop
};

// `ask(new_pos, old_cursor, m)` answers one question; for a copy it sets m
// (length and position), and stop ends the walk.
template <typename Ask>
walk_totals walk_as_coder(int32_t new_size, int32_t run_limit, Ask&& ask) {
  walk_totals t;
  int32_t new_pos = 0, old_cursor = 0;
  match m;
  auto question = [&] {
    ++t.searches;
    const walk_answer a = ask(new_pos, old_cursor, m);
    t.stopped = a == walk_answer::stop;
    return a;
  };
  while (new_pos < new_size) {
    const walk_answer a = question();
    if (a == walk_answer::stop) break;
    if (a == walk_answer::copy) {
      ++t.copies;
      t.copied_bytes += m.length;
      new_pos += m.length;
      old_cursor = m.position + m.length;
      continue;
    }
    int32_t n = 0;
    for (;;) {
      ++new_pos;
      ++n;
      if (new_pos == new_size || n == run_limit) break;
      if (question() != walk_answer::literal) break;
    }
    t.literal_bytes += n;
    if (t.stopped) break;
  }
  return t;
}
