// One scan of a suffix sort's induction (the left-to-right scan placing the
// L-type suffixes, or the right-to-left one placing the S-type ones) with
// its random reads of the data done by a crew ahead of the scan. The
// calling thread scans in order, chunk by chunk, as the plain scan does;
// the helpers read, for the chunks to come, the values before the suffixes
// found there. An entry that the scan has changed since a helper read it
// is read again by the scan itself, so the array is that of the plain scan
// whatever the timing; what no helper has read when the scan comes to it,
// the scan reads itself, so that it never waits for a helper.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct sort_crew;

// Bytes of working memory one scan in chunks of `chunk` entries needs.
size_t shared_scan_memory(int32_t chunk);

// The scan of sa[0, n) over the values s[0, n) with `heads` the bucket heads
// (forward: where the next L-type suffix of each bucket goes) or ends
// (backward), moved on as the plain scan moves them; the helpers read
// `chunk` entries at a time. `memory`: at least shared_scan_memory(chunk)
// bytes. Returns false when `cancel` was seen set,
// the array then undefined.
template <class C>
bool shared_scan(const C* s, int32_t* sa, int32_t n, int32_t* heads, bool forward, sort_crew& crew,
                 int32_t chunk, void* memory, const std::atomic<bool>* cancel);
