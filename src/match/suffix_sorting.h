// Sorts the suffixes of the indexed files on threads of their own, so that a
// pass can begin at once: until a table is done the finders search as they
// do without one, with the same answers. All memory is taken before the
// threads start; a table is published complete or never. Without threads
// (or the memory to keep track of them) the work is done before returning.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "match/position_index.h"

// One table to fill: `sorted` and `key_start` allocated, `workspace` of
// suffix_workspace_size bytes, freed once sorted. With a `gate`, the sort
// on a thread of its own begins once the gate is seen open (or is cancelled
// before); its keys, filters and block table are made at once all the same.
struct suffix_job {
  const uint8_t* data = nullptr;
  int32_t first = 0;
  suffix_table* table = nullptr;
  void* workspace = nullptr;
  size_t workspace_size = 0;
  const std::atomic<bool>* gate = nullptr;
};

// What of a sorting waits to be begun: nothing, the sort of the tables
// (their aids, the block table first, begin at once), or all of it.
enum class sorting_hold { none, sorters, all };

// Sorts the jobs (either may have a null table) and marks each table done,
// on a thread when `aside`. Returns what is left to wait for, or null when
// everything is finished. With a `hold` (and `aside`) those threads start
// only with begin_aids or begin_sorting: a run whose searches are all
// answered without the tables never sorts them.
suffix_sorting* start_sorting(const suffix_job& old_job, const suffix_job& patch_job,
                              bool aside = true, sorting_hold hold = sorting_hold::none);

// Start the threads held back, once: the aids (counts, block tables, keys
// and filters), or the aids and the sort. A search calls them before it
// looks at what they make or waits for it. Nothing for what has begun
// already, for a finished sorting, or null.
void begin_aids(suffix_sorting* sorting);
void begin_sorting(suffix_sorting* sorting);

// A search that the aids could not answer walked the file from a floor
// close to its longest copy instead; after a few such walks the sort held
// back is begun, since walks of the whole file add up.
void note_short_walk(suffix_sorting* sorting);

// Whether the aids, or the sort, were begun (or done before returning).
bool aids_begun(const suffix_sorting* sorting);
bool sorting_begun(const suffix_sorting* sorting);

// Whether the table is complete; the finders ask before each search.
inline bool suffixes_ready(const suffix_table& t) {
  return t.sorted &&
         std::atomic_ref<bool>(const_cast<bool&>(t.done)).load(std::memory_order_acquire);
}

// Whether its common lengths are complete too; they are filled after the
// table is published, so that searches begin before them.
inline bool common_ready(const suffix_table& t) {
  return t.sorted &&
         std::atomic_ref<bool>(const_cast<bool&>(t.common_done)).load(std::memory_order_acquire);
}

// Whether the table's byte counts are there.
inline bool counts_ready(const suffix_table& t) {
  return std::atomic_ref<bool>(const_cast<bool&>(t.counted)).load(std::memory_order_acquire);
}

// While a thread sorts the table: waits until it is complete (true), the
// sorting is given up (false), or `stop` (if given) says true (false).
// Without a sorting under way, only whether it is complete.
bool wait_for_table(const suffix_table& t, bool (*stop)(void*), void* context);

// The same for the table's block table, filled before the table is sorted.
void wait_for_blocks(const suffix_table& t, bool (*stop)(void*), void* context);

// Waits for the sorting to end (`cancel`: as soon as it can, leaving the
// tables undone; a held one is then never begun, else it is begun now) and
// releases what kept track of it.
void finish_sorting(suffix_sorting* sorting, bool cancel);
