// The bytes of a patch file, shared by the writer and the reader. All words
// are 32 bits, most significant byte first.
//   header:  magic "MLX2" | crc_total (of offset 8 to the end) | file_count
//   entry:   patchsize | filesize | CRCold | CRCnew | type | blocks | delta stream
// patchsize counts the bytes after itself: 20 plus the delta stream.
#pragma once
#include <cstdint>

inline constexpr uint32_t patch_magic = 0x4D4C5832;      // "MLX2"
inline constexpr uint32_t patch_magic_tag = 0x4D4C5800;  // "MLX" and any version byte
inline constexpr int32_t header_size = 12;
inline constexpr int32_t entry_header_size = 24;
inline constexpr int32_t entry_fixed_patchsize = 20;  // the words after patchsize
inline constexpr uint32_t blocks_count_mask = 0x7FFFFFFF;

// The words of an entry header, in the order they stand in the file.
enum entry_word : int {
  word_patchsize,
  word_filesize,
  word_crc_old,
  word_crc_new,
  word_type,
  word_blocks,
  entry_word_count,  // entry_header_size is this many words
};
static_assert(entry_word_count * 4 == entry_header_size);

inline uint32_t get_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
