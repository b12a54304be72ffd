// The induction of a suffix sort at the level of the bytes, bucket by bucket:
// the same array as the plain scans (left to right placing the L-type
// suffixes, then right to left the S-type ones), with the scan of a large
// stretch of a bucket shared by a crew.
//
// A bucket's entries are scanned only once every entry before them in the
// scan is in place. The entries a scan puts into the bucket it is in (a
// suffix whose byte before is the bucket's own) come after the stretch
// being scanned, so a bucket is taken in rounds: the entries known when it
// is reached, then those that round added, and so on. Within one round
// nothing is read that the round writes, so its members can count, each for
// its share, the entries that go to every bucket, and then write them where
// the shares before theirs end: the order of every bucket is the order in
// which the plain scan would have written it.
#pragma once
#include <atomic>
#include <cstdint>

struct sort_crew;

// From the LMS suffixes of s[0, n) at the ends of their buckets (the rest
// of sa empty, -1), places every suffix in order of its first LMS
// substring (or of the whole suffix when the LMS suffixes are sorted);
// `counts` holds how often each byte value occurs. Stretches shorter than
// `split_from` are scanned by the calling thread alone. Returns false when
// `cancel` was seen set, the array then undefined.
bool induce_bytes(const uint8_t* s, int32_t* sa, int32_t n, const int32_t* counts, sort_crew& crew,
                  int32_t split_from, const std::atomic<bool>* cancel);
