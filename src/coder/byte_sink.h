// Where a coder's bytes go: a stdio stream (the patch file, a temporary
// file), unbuffered or gathered into blocks, a file descriptor from a given
// offset on, buffered (so that stretches of one stream can be written side
// by side into one file), or nowhere (a pass that only measures its size).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct byte_sink {
  FILE* stream = nullptr;  // written through the write seam; its errors show on the stream
                           // (through `buffer` when there is one)
  int fd = -1;             // written with pwrite from `offset` on, through `buffer`
  int64_t offset = 0;
  uint8_t* buffer = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  bool failed = false;     // a write to `fd` came up short, or memory could not grow
  bool in_memory = false;  // the bytes stay in `buffer`, which grows through the seam
  // In memory: the most that `buffer` may take; a write past it fails the sink.
  size_t limit = SIZE_MAX;
};

// The sink of a pass that only counts its bytes.
inline byte_sink counting_sink() { return byte_sink{}; }
inline byte_sink stream_sink(FILE* stream) {
  byte_sink s;
  s.stream = stream;
  return s;
}
// The stream gets the bytes in blocks of up to `capacity` (at least 1),
// gathered in `buffer`: a coder writes a few bytes per command, and one
// stream write per command costs more than the command. sink_flush writes
// the rest.
byte_sink gathering_stream_sink(FILE* stream, uint8_t* buffer, size_t capacity);
// Bytes land at `offset` of `fd`; `buffer` of `capacity` bytes (at least 1)
// gathers small writes.
byte_sink offset_sink(int fd, int64_t offset, uint8_t* buffer, size_t capacity);

// The bytes are appended to `buffer` (from malloc or the seam, `used` of
// `capacity` bytes taken; may be null), which grows as needed and is the
// caller's to free, also after a failure.
byte_sink memory_sink(uint8_t* buffer, size_t used, size_t capacity);

void sink_write(byte_sink& sink, const void* data, size_t size);
// Writes what `buffer` holds; false when some write to `fd` failed (a
// stream shows its failures itself).
bool sink_flush(byte_sink& sink);
