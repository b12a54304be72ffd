// The manifest of a tree patch: one record per path that the update
// touches, in byte order of the paths, with the state the path has in the
// old tree and the state it gets in the new one. A new regular file's bytes
// come from entry `entry` of the embedded patch file, decoded against the
// old file at `base` (empty: against nothing), or from a zstd frame of its
// own whose dictionary is the new bytes of earlier records and the old
// bytes of its bases; or they are the old file at the same path (only its
// mode or time changes) or nothing (an empty file). Paths are relative, '/'-separated, without ".",
// ".." or empty names; a manifest that breaks that is damaged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class node_kind : uint8_t { absent = 0, file = 1, link = 2, folder = 3 };

inline constexpr uint32_t no_entry = 0xFFFFFFFF;

enum class content_source : uint8_t {
  same = 0,   // the old file at this path, unchanged
  empty = 1,  // no bytes
  entry = 2,  // decoded from the patch entry against `base`
  frame = 3,  // a zstd frame with `earlier`'s new bytes and the bases as its dictionary
};

struct time_stamp {
  int64_t sec = 0;
  uint32_t nsec = 0;
  bool operator==(const time_stamp&) const = default;
};

struct manifest_record {
  std::string path;
  node_kind old_kind = node_kind::absent;
  node_kind new_kind = node_kind::absent;
  // Old state.
  uint64_t old_size = 0;   // file
  uint32_t old_crc = 0;    // file
  std::string old_target;  // link
  // New state.
  uint32_t mode = 0;  // permission bits (file, folder)
  time_stamp mtime;   // file, link, folder
  uint64_t new_size = 0;
  uint32_t new_crc = 0;
  std::string new_target;  // link
  content_source source = content_source::same;
  uint32_t entry = no_entry;  // index in the embedded patch file's entries
  std::string base;           // old file the entry decodes against ("" none)
  // Old files whose bytes follow the base's in what the entry decodes
  // against (content that moved here from files the update removes).
  std::vector<std::string> also;
  uint64_t base_size = 0;  // of the base and `also` together
  uint32_t base_crc = 0;
  // A frame: its size in the body's frames, where it starts there (known
  // once read, not written), and the paths of earlier records (before this
  // one in path order) whose new bytes lead its dictionary, before the
  // base and `also`.
  uint32_t frame_size = 0;
  uint64_t frame_at = 0;
  std::vector<std::string> earlier;
};

// The names reserved in the root of a tree for the update's own files.
inline constexpr const char* stage_folder_name = ".quorin-tree-stage";
inline constexpr const char* journal_name = ".quorin-tree-journal";
inline constexpr const char* journal_temp_name = ".quorin-tree-journal.new";

inline constexpr size_t most_extra_bases = 64;
// A frame and its dictionary together fit one zstd window of this size.
inline constexpr uint64_t largest_framed = uint64_t(1) << 27;

// A path as the manifest may hold it.
bool valid_tree_path(const std::string& path);

// Byte buffers in the big-endian words of the format.
struct byte_writer {
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u32(uint32_t v);
  void u64(uint64_t v);
  void text(const std::string& s);
  void raw(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
};

struct byte_reader {
  const uint8_t* p = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool bad = false;
  uint8_t u8();
  uint32_t u32();
  uint64_t u64();
  std::string text();
  const uint8_t* raw(size_t n);
};

void write_record(byte_writer& w, const manifest_record& r);
// False for a record that is damaged in any way it can tell alone; frames
// come with version 2.
bool read_record(byte_reader& r, manifest_record& out, uint32_t version);

// What LIST says a record does: "add", "remove", "change", "move from X",
// "copy from X", "mode", "link", "folder", ...
std::string record_action(const manifest_record& r);
