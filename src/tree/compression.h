// zstd frames for the tree patch and for plain patch files that come
// compressed. Only one frame layout is written (level 19, long-distance
// matching over a 128 MiB window, one thread), so the same input always
// gives the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t zstd_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

bool starts_zstd_frame(const uint8_t* data, size_t size);

// False when the library refuses (no memory).
bool zstd_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

enum class unpack_status { ok, damaged, too_large, no_memory };
// Decompresses every frame of `data`, refusing more than `limit` bytes.
unpack_status zstd_decompress(const uint8_t* data, size_t size, size_t limit,
                              std::vector<uint8_t>& out);
