// The candidate walk's shortcut through runs of one byte value: inside a run
// of the new data's first byte in the file, a candidate's length follows from
// the length of the file's run and of the new data's, so the candidates are
// valued without comparing, and only the first of each stretch that shares
// one length and one cost is offered. A long need is met by probing the file
// every need-th byte for a run that long.
#pragma once
#include <cstdint>

#include "match/candidate_judge.h"

// Runs shorter than this are walked candidate by candidate.
inline constexpr int32_t run_shortcut_min = 16;
// From this need on, runs are found by probing every need-th byte.
inline constexpr int64_t run_probe_min_need = 32;

struct file_run {
  int32_t start = -1;  // -1: none
  int32_t end = -1;
};

// Offers the candidates q in [run.start, min(run.end - 1, hi)) inside the
// file's run of the new data's first byte. True when the stop test ended
// the walk.
bool offer_run(candidate_judge& judge, file_run run, int32_t hi);

// The first run of `byte` in the file at least `need` long that can hold a
// candidate in [from, region_end), found by looking at one byte in every
// `need`; none when no candidate there can have `need` bytes of `byte`.
file_run probe_long_run(const file_view& f, uint8_t byte, int64_t need, int32_t from,
                        int32_t region_end);
