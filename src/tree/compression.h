// zstd frames for the tree patch and for plain patch files that come
// compressed. Each kind of frame is written with fixed settings and one
// thread, so the same input always gives the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t zstd_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

bool starts_zstd_frame(const uint8_t* data, size_t size);

// Level 19, long-distance matching over a 128 MiB window, with checksum.
// False when the library refuses (no memory).
bool zstd_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
// Level 1, for bytes that are already compressed: about as fast as a copy.
bool zstd_store(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// One file's bytes as a frame whose matches may reach into `prefix` (the
// dictionary, as if it came just before): level 19, long-distance
// matching, a window that covers both (at most `largest_prefixed`), no
// checksum (the caller has a CRC). `context_size`, when given, gets what
// the compressor's context took.
inline constexpr size_t largest_prefixed = size_t(1) << 27;  // as largest_framed
bool zstd_compress_prefixed(const uint8_t* prefix, size_t prefix_size, const uint8_t* data,
                            size_t size, std::vector<uint8_t>& out, size_t* context_size = nullptr);
// At least what the context of zstd_compress_prefixed takes for these
// sizes (its match tables grow with the window, up to about 70 MiB), so
// that a caller can bound how many it runs at once.
size_t prefixed_context_size(size_t prefix_size, size_t size);

enum class unpack_status { ok, damaged, too_large, no_memory };
// Decompresses every frame of `data`, refusing more than `limit` bytes.
unpack_status zstd_decompress(const uint8_t* data, size_t size, size_t limit,
                              std::vector<uint8_t>& out);
// A decompression context kept from frame to frame by one thread, so that
// its frames do not each take and give back the context's memory.
struct ZSTD_DCtx_s;
struct zstd_reader {
  ZSTD_DCtx_s* context = nullptr;
  zstd_reader() = default;
  zstd_reader(const zstd_reader&) = delete;
  zstd_reader& operator=(const zstd_reader&) = delete;
  ~zstd_reader();
};
// One frame made by zstd_compress_prefixed with the same prefix; `out`
// must come out exactly `expected` bytes long, else it is damage.
unpack_status zstd_decompress_prefixed(zstd_reader& reader, const uint8_t* prefix,
                                       size_t prefix_size, const uint8_t* frame, size_t frame_size,
                                       size_t expected, std::vector<uint8_t>& out);
unpack_status zstd_decompress_prefixed(const uint8_t* prefix, size_t prefix_size,
                                       const uint8_t* frame, size_t frame_size, size_t expected,
                                       std::vector<uint8_t>& out);
