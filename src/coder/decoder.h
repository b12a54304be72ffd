// Reads a delta stream of any type and rebuilds the new file. The address
// space of a copy is the old file followed by the patch file as it stood
// before the entry; copies from the patch file start at offset 12 or later.
// Every bound is checked: the first fault ends decoding with its offset.
// decode_stream checks the whole stream before it takes memory for the
// output, so a hostile stream costs none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct decode_source {
  const uint8_t* old_data = nullptr;
  int32_t old_size = 0;
  const uint8_t* patch_data = nullptr;  // the patch file before the entry
  int32_t patch_size = 0;
  // The largest output accepted; never more than 2^31 - 1 bytes.
  size_t output_limit = 0x7FFFFFFF;
  // Called now and then while the output is built, with the stream bytes done.
  void (*on_progress)(void* context, size_t done, size_t total) = nullptr;
  void* progress_context = nullptr;
  // Asked at the same moments: true ends the decoding there (stopped).
  bool (*should_stop)(void* context) = nullptr;
};

struct decode_result {
  bool ok = false;
  size_t error_offset = 0;  // offset in the stream of the faulty command
  std::string error;        // what was wrong, for messages
  uint32_t commands = 0;
  bool stopped = false;  // should_stop asked to end before the stream was done
};

decode_result decode_stream(int type, const uint8_t* stream, size_t stream_size,
                            const decode_source& src, std::vector<uint8_t>& out);

// Receives the output of decode_each, stretch by stretch, in order.
using decode_emit = void (*)(void* context, const uint8_t* data, size_t size);

// One walk that hands each literal run and copy to `emit` as it is read,
// holding nothing: a check needs only the output's CRC, a writer its bytes
// in turn. A fault can come after some output was handed over, so a caller
// that must not see a partial result measures the stream first.
decode_result decode_each(int type, const uint8_t* stream, size_t stream_size,
                          const decode_source& src, decode_emit emit, void* context,
                          size_t& output_size);

// The same checks without building anything: the size of the output. Only
// the sizes of the old file and the patch file are needed (old_data may be
// null), so the new size of an entry is known before its old file is found.
decode_result measure_stream(int type, const uint8_t* stream, size_t stream_size,
                             const decode_source& src, size_t& output_size);
