// The tree patch file: "MLXT", version, the CRC and size of its body, and
// the body in zstd frames. The body is the manifest (record count, then
// the records in byte order of their paths) followed by the embedded
// Morlaxen patch file (size, then its bytes), whose entries the records
// name, and (version 2) the records' own zstd frames one after the other.
// A file whose records use no frame is written as version 1, which older
// readers know. Reading checks everything that can be checked without the
// tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patchfile/container_reader.h"
#include "tree/manifest.h"

inline constexpr uint8_t tree_magic[4] = {'M', 'L', 'X', 'T'};
inline constexpr uint32_t tree_version = 2;  // the newest; 1 is read too
inline constexpr size_t tree_header_size = 20;
// The body is held whole in memory; bigger claims are damage.
inline constexpr uint64_t largest_tree_body = uint64_t(1) << 34;

struct tree_patch {
  std::vector<manifest_record> records;
  std::vector<uint8_t> patch;   // the embedded Morlaxen patch file
  std::vector<uint8_t> frames;  // the frames of the records, in their order
  patch_listing listing;
};

bool starts_tree_patch(const uint8_t* data, size_t size);
// How many records take their bytes from a frame of their own.
size_t frame_count(const tree_patch& t);
// ", N frames" where there are any ("" else), for the summary lines.
std::string frames_said(const tree_patch& t);

// The whole file, compressed; false when the compressor refuses.
bool encode_tree_patch(const tree_patch& t, std::vector<uint8_t>& out);

enum class tree_status {
  ok,
  bad_version,    // "MLXT" with another version
  damaged,        // a frame, CRC, size, record or path that is not as it must be
  bad_patchfile,  // the embedded patch file fails its own checks
  no_memory,
};

tree_status decode_tree_patch(const uint8_t* data, size_t size, tree_patch& out);
// The body alone, as it is before compression (what decode_tree_patch
// reads once the frame is unpacked and its CRC checked).
tree_status decode_tree_body(const uint8_t* body, size_t size, tree_patch& out,
                             uint32_t version = tree_version);
