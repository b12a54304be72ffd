/*
 * Turns a tree patch into the bytes of its file and back. Encoding lays out records, embedded
 * patch file and frames as one body, compresses it in two parts and puts a header with its size
 * and CRC in front. Decoding checks the header, unpacks the body, compares size and CRC, then
 * parses it and checks the records against each other and against the listing of the embedded
 * patch file. The output of a decode is complete only when the status is ok.
 */
#include "tree/tree_patch.h"

#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>

#include "patchfile/crc.h"
#include "tree/compression.h"

bool starts_tree_patch(const uint8_t* data, size_t size) {
  return size >= 4 && std::memcmp(data, tree_magic, 4) == 0;
}

size_t frame_count(const tree_patch& t) {
  size_t n = 0;
  for (const manifest_record& r : t.records) n += r.source == content_source::frame;
  return n;
}

// No frames give "", one gives ", 1 frame" and three give ", 3 frames", so it can follow other
// text directly.
std::string frames_said(const tree_patch& t) {
  const size_t n = frame_count(t);
  return n == 0 ? "" : ", " + std::to_string(n) + (n == 1 ? " frame" : " frames");
}

bool encode_tree_patch(const tree_patch& t, std::vector<uint8_t>& out) {
  byte_writer body;
  body.u32(uint32_t(t.records.size()));
  bool framed = false;
  for (const manifest_record& r : t.records) {
    write_record(body, r);
    framed = framed || r.source == content_source::frame;
  }
  body.u32(uint32_t(t.patch.size()));
  body.raw(t.patch.data(), t.patch.size());
  std::vector<uint8_t> packed, stored;
  if (!zstd_compress(body.bytes.data(), body.bytes.size(), packed)) return false;
  // The frames are compressed already: a second frame of their own keeps
  // the slow level off them.
  if (!t.frames.empty() && !zstd_store(t.frames.data(), t.frames.size(), stored)) return false;
  byte_writer head;
  for (uint8_t c : tree_magic) head.u8(c);
  head.u32(framed || !t.frames.empty() ? tree_version : 1);
  // The CRC runs over the uncompressed body and carries on into the frames: the same bytes in the
  // same order that decoding gets back in one buffer.
  uint32_t crc = crc_update(0, body.bytes.data(), body.bytes.size());
  crc = crc_finish(crc_update(crc, t.frames.data(), t.frames.size()));
  head.u32(crc);
  head.u64(body.bytes.size() + t.frames.size());
  // out is first written here, so a refused compression leaves it as the caller gave it.
  out = std::move(head.bytes);
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), stored.begin(), stored.end());
  return true;
}

tree_status decode_tree_patch(const uint8_t* data, size_t size, tree_patch& out) {
  out = tree_patch{};
  if (size < tree_header_size || !starts_tree_patch(data, size)) return tree_status::damaged;
  byte_reader head{data, tree_header_size};
  head.raw(4);
  const uint32_t version = head.u32();
  if (version != 1 && version != tree_version) return tree_status::bad_version;
  const uint32_t crc = head.u32();
  const uint64_t body_size = head.u64();
  // The claimed size is held to the limit before it is passed on as the size to unpack to.
  if (body_size > largest_tree_body) return tree_status::damaged;
  std::vector<uint8_t> body;
  switch (
      zstd_decompress(data + tree_header_size, size - tree_header_size, size_t(body_size), body)) {
    case unpack_status::ok: break;
    case unpack_status::no_memory: return tree_status::no_memory;
    default: return tree_status::damaged;
  }
  if (body.size() != body_size || crc_memory(body.data(), body.size()) != crc)
    return tree_status::damaged;
  return decode_tree_body(body.data(), body.size(), out, version);
}

tree_status decode_tree_body(const uint8_t* body, size_t size, tree_patch& out, uint32_t version) {
  out = tree_patch{};
  try {
    byte_reader r{body, size};
    uint32_t count = r.u32();
    // A count above the body's size is refused before the resize, so a damaged count cannot ask
    // for billions of records from a small body.
    if (count > size) return tree_status::damaged;
    out.records.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!read_record(r, out.records[i], version)) return tree_status::damaged;
      // Strictly ascending order also rules out a path given twice, which the index by path below
      // relies on.
      if (i > 0 && !(out.records[i - 1].path < out.records[i].path)) return tree_status::damaged;
    }
    uint32_t patch_size = r.u32();
    const uint8_t* p = r.raw(patch_size);
    if (!p) return tree_status::damaged;
    out.patch.assign(p, p + patch_size);
    // What is left is the frames, each record's where the one before ends.
    uint64_t at = 0;
    for (manifest_record& rec : out.records)
      if (rec.source == content_source::frame) {
        // Frames of 10 and 5 bytes get frame_at 0 and 10, and exactly 15 bytes must then be left
        // in the body.
        rec.frame_at = at;
        at += rec.frame_size;
      }
    if (at != r.size - r.at) return tree_status::damaged;
    const uint8_t* f = r.raw(size_t(at));
    out.frames.assign(f, f + at);
  } catch (const std::bad_alloc&) {
    return tree_status::no_memory;
  }
  if (!out.patch.empty()) {
    out.listing = read_patch_file(out.patch.data(), out.patch.size());
    if (out.listing.status != patch_status::ok) return tree_status::bad_patchfile;
  }
  // A frame's dictionary holds new files of records before it, each once.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < out.records.size(); ++i) index[out.records[i].path] = i;
  for (size_t i = 0; i < out.records.size(); ++i) {
    const manifest_record& rec = out.records[i];
    std::set<std::string> seen;
    for (const std::string& e : rec.earlier) {
      auto it = index.find(e);
      // Record 3 may name files of records 0 to 2, but not itself or a later one, so nothing in a
      // dictionary depends on a record still to come.
      if (it == index.end() || it->second >= i ||
          out.records[it->second].new_kind != node_kind::file || !seen.insert(e).second)
        return tree_status::damaged;
    }
  }
  // Every entry is named by the record of its new file, and only by it.
  std::vector<uint8_t> used(out.listing.entries.size(), 0);
  for (const manifest_record& rec : out.records) {
    if (rec.source != content_source::entry) continue;
    // Without an embedded patch file the listing is empty, so used is too, and a record naming an
    // entry is refused here.
    if (rec.entry >= used.size() || used[rec.entry]) return tree_status::damaged;
    used[rec.entry] = 1;
    const patch_entry& e = out.listing.entries[rec.entry];
    if (uint64_t(uint32_t(e.filesize)) != rec.base_size || e.crc_old != rec.base_crc ||
        e.crc_new != rec.new_crc)
      return tree_status::damaged;
  }
  return tree_status::ok;
}
