/*
 * Routes a coder's bytes to a stream, a file offset, growing memory or nowhere, according to the
 * fields its factory functions set. sink_write gathers small pieces and sends the block on when
 * the next piece would not fit, so a caller with a buffered sink has to end with sink_flush. Once
 * a descriptor write or a memory growth has failed, the sink stays failed and takes its output no
 * further.
 */
#include "coder/byte_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/seams.h"

byte_sink offset_sink(int fd, int64_t offset, uint8_t* buffer, size_t capacity) {
  byte_sink s;
  s.fd = fd;
  s.offset = offset;
  s.buffer = buffer;
  s.capacity = capacity;
  return s;
}

byte_sink gathering_stream_sink(FILE* stream, uint8_t* buffer, size_t capacity) {
  byte_sink s;
  s.stream = stream;
  s.buffer = buffer;
  s.capacity = capacity;
  return s;
}

byte_sink memory_sink(uint8_t* buffer, size_t used, size_t capacity) {
  byte_sink s;
  s.buffer = buffer;
  s.used = used;
  s.capacity = capacity;
  s.in_memory = true;
  return s;
}

// Doubles the memory (at least) until the bytes fit, up to the sink's
// limit; a refusal, or bytes past the limit, fail the sink, which keeps
// what it holds.
static void append_to_memory(byte_sink& s, const void* data, size_t size) {
  if (s.failed) return;
  if (size > s.capacity - s.used) {
    size_t capacity = s.capacity < 4096 ? 4096 : s.capacity;
    while (size > capacity - s.used) {
      if (capacity > SIZE_MAX / 2) {
        s.failed = true;
        return;
      }
      capacity *= 2;
    }
    // Doubling may overshoot the limit: from an empty sink with a limit of 5000, 4097 bytes ask
    // for 8192 and get 5000.
    if (capacity > s.limit) {
      if (s.used > s.limit || size > s.limit - s.used) {
        s.failed = true;
        return;
      }
      capacity = s.limit;
    }
    uint8_t* grown = static_cast<uint8_t*>(seam_malloc(capacity));
    if (!grown) {
      s.failed = true;
      return;
    }
    if (s.used) std::memcpy(grown, s.buffer, s.used);
    std::free(s.buffer);
    s.buffer = grown;
    s.capacity = capacity;
  }
  std::memcpy(s.buffer + s.used, data, size);
  s.used += size;
}

static void write_at(byte_sink& s, const uint8_t* data, size_t size) {
  while (size > 0 && !s.failed) {
    const ssize_t n = pwrite(s.fd, data, size, off_t(s.offset));
    // An interrupted call is repeated and a short write goes on from where it ended; a result of 0
    // counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.failed = true;
      return;
    }
    s.offset += n;
    data += n;
    size -= size_t(n);
  }
}

// Writes the bytes out at once, to the stream or at the offset.
static void write_through(byte_sink& s, const uint8_t* data, size_t size) {
  if (s.stream)
    seam_fwrite(data, 1, size, s.stream);
  else
    write_at(s, data, size);
}

bool sink_flush(byte_sink& s) {
  if ((s.stream || s.fd >= 0) && s.used > 0) {
    write_through(s, s.buffer, s.used);
    s.used = 0;
  }
  return !s.failed;
}

void sink_write(byte_sink& s, const void* data, size_t size) {
  if (s.stream && !s.buffer) {
    seam_fwrite(data, 1, size, s.stream);
    return;
  }
  if (!s.stream && s.fd < 0) {
    if (s.in_memory) append_to_memory(s, data, size);
    return;
  }
  // The gathered bytes go out first, so that a large piece bypassing the buffer cannot overtake
  // them.
  if (s.used + size > s.capacity) sink_flush(s);
  if (size >= s.capacity) {
    write_through(s, static_cast<const uint8_t*>(data), size);
    return;
  }
  std::memcpy(s.buffer + s.used, data, size);
  s.used += size;
}
