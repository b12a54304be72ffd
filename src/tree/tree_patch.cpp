#include "tree/tree_patch.h"

#include <cstring>
#include <new>

#include "patchfile/crc.h"
#include "tree/compression.h"

bool starts_tree_patch(const uint8_t* data, size_t size) {
  return size >= 4 && std::memcmp(data, tree_magic, 4) == 0;
}

bool encode_tree_patch(const tree_patch& t, std::vector<uint8_t>& out) {
  byte_writer body;
  body.u32(uint32_t(t.records.size()));
  for (const manifest_record& r : t.records) write_record(body, r);
  body.u32(uint32_t(t.patch.size()));
  body.raw(t.patch.data(), t.patch.size());
  std::vector<uint8_t> packed;
  if (!zstd_compress(body.bytes.data(), body.bytes.size(), packed)) return false;
  byte_writer head;
  for (uint8_t c : tree_magic) head.u8(c);
  head.u32(tree_version);
  head.u32(crc_memory(body.bytes.data(), body.bytes.size()));
  head.u64(body.bytes.size());
  out = std::move(head.bytes);
  out.insert(out.end(), packed.begin(), packed.end());
  return true;
}

tree_status decode_tree_patch(const uint8_t* data, size_t size, tree_patch& out) {
  out = tree_patch{};
  if (size < tree_header_size || !starts_tree_patch(data, size)) return tree_status::damaged;
  byte_reader head{data, tree_header_size};
  head.raw(4);
  if (head.u32() != tree_version) return tree_status::bad_version;
  const uint32_t crc = head.u32();
  const uint64_t body_size = head.u64();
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
  return decode_tree_body(body.data(), body.size(), out);
}

tree_status decode_tree_body(const uint8_t* body, size_t size, tree_patch& out) {
  out = tree_patch{};
  try {
    byte_reader r{body, size};
    uint32_t count = r.u32();
    if (count > size) return tree_status::damaged;
    out.records.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!read_record(r, out.records[i])) return tree_status::damaged;
      if (i > 0 && !(out.records[i - 1].path < out.records[i].path)) return tree_status::damaged;
    }
    uint32_t patch_size = r.u32();
    const uint8_t* p = r.raw(patch_size);
    if (!p || r.at != r.size) return tree_status::damaged;
    out.patch.assign(p, p + patch_size);
  } catch (const std::bad_alloc&) {
    return tree_status::no_memory;
  }
  if (!out.patch.empty()) {
    out.listing = read_patch_file(out.patch.data(), out.patch.size());
    if (out.listing.status != patch_status::ok) return tree_status::bad_patchfile;
  }
  // Every entry is named by the record of its new file, and only by it.
  std::vector<uint8_t> used(out.listing.entries.size(), 0);
  for (const manifest_record& rec : out.records) {
    if (rec.source != content_source::entry) continue;
    if (rec.entry >= used.size() || used[rec.entry]) return tree_status::damaged;
    used[rec.entry] = 1;
    const patch_entry& e = out.listing.entries[rec.entry];
    if (uint64_t(uint32_t(e.filesize)) != rec.base_size || e.crc_old != rec.base_crc ||
        e.crc_new != rec.new_crc)
      return tree_status::damaged;
  }
  return tree_status::ok;
}
