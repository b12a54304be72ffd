// Suffix sorting by induced sorting (SA-IS), in time linear in the size.
// The end of the data sorts before every byte value, so a suffix that is a
// prefix of another comes first. All working memory comes from the caller,
// so that the sorting itself allocates nothing and can run on any thread;
// a large file's large levels may share their steps with threads it starts.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Bytes of working memory that sorting `size` bytes may need.
size_t suffix_workspace_size(int32_t size);

// How many threads may share the steps of the sort: files of at least
// `crew_from` bytes get up to `threads`, which share the steps of every
// level of at least `split_from` entries, their scans read ahead `chunk`
// entries at a time (match/shared_induction). The array is the same
// either way.
struct suffix_sort_options {
  int threads = 1;
  int32_t crew_from = 1 << 20;
  int32_t split_from = 1 << 15;
  int32_t chunk = 1 << 13;
};

// Fills sa[0, size) with the start offsets of the suffixes of data[0, size)
// in ascending order. Returns false, with sa undefined, when `cancel` was
// set, or in the rare case that the working memory did not suffice.
bool build_suffix_array(const uint8_t* data, int32_t size, int32_t* sa, void* workspace,
                        size_t workspace_size, const std::atomic<bool>* cancel = nullptr,
                        const suffix_sort_options& options = {});

// common[i] = the bytes that the suffixes sa[i - 1] and sa[i] share, at
// most `cap`, for the `count` entries of sa, whose suffixes end at data[end];
// common[0] = 0. Returns false, with common undefined, when `cancel` was set.
// With `threads` above 1 a large array is shared among that many, in parts
// that whoever comes takes; each entry is the same either way.
bool fill_common_lengths(const uint8_t* data, int32_t end, const int32_t* sa, int32_t count,
                         uint8_t* common, int32_t cap, const std::atomic<bool>* cancel = nullptr,
                         int threads = 1);
