/*
 * Turns a list of steps into one checked block of bytes and back. A 16-byte head holds the magic,
 * version, CRC and length of the body, which is the step count and then the steps. Decoding checks
 * the head and CRC before it reads a step, then checks the values of each step.
 */
#include "tree/journal.h"

#include <cstring>

#include "patchfile/crc.h"

namespace {

constexpr uint8_t journal_magic[4] = {'M', 'L', 'X', 'J'};
// Version 1 had no content of the verified files; it is still read.
constexpr uint32_t journal_version = 2;

}  // namespace

std::vector<uint8_t> encode_journal(const std::vector<journal_step>& steps) {
  byte_writer body;
  body.u32(uint32_t(steps.size()));
  // The order and widths here must match the reads in decode_journal; a change to them needs a new
  // version number.
  for (const journal_step& s : steps) {
    body.u8(uint8_t(s.op));
    body.u8(uint8_t(s.kind));
    body.text(s.path);
    body.text(s.stage);
    body.u64(s.dev);
    body.u64(s.ino);
    body.u64(s.size);
    body.u64(uint64_t(s.mtime.sec));
    body.u32(s.mtime.nsec);
    body.u32(s.mode);
    body.u32(s.crc);
    body.text(s.target);
    body.u64(s.new_size);
    body.u32(s.new_crc);
  }
  byte_writer out;
  for (uint8_t c : journal_magic) out.u8(c);
  out.u32(journal_version);
  out.u32(crc_memory(body.bytes.data(), body.bytes.size()));
  out.u32(uint32_t(body.bytes.size()));
  out.raw(body.bytes.data(), body.bytes.size());
  return out.bytes;
}

// On false, `steps` may still hold the steps read before the bad one, so use it only on true.
bool decode_journal(const uint8_t* data, size_t size, std::vector<journal_step>& steps) {
  steps.clear();
  if (size < 16 || std::memcmp(data, journal_magic, 4) != 0) return false;
  byte_reader head{data, 16};
  head.raw(4);
  const uint32_t version = head.u32();
  if (version != 1 && version != journal_version) return false;
  uint32_t crc = head.u32();
  uint32_t body_size = head.u32();
  // The length must fit exactly, so a file cut short or with bytes added is refused.
  if (body_size != size - 16 || crc_memory(data + 16, body_size) != crc) return false;
  byte_reader r{data + 16, body_size};
  uint32_t count = r.u32();
  // A step takes more than one byte, so a larger count cannot be true.
  if (count > body_size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    journal_step s;
    uint8_t op = r.u8(), kind = r.u8();
    if (op < 1 || op > 7 || kind > 3) return false;
    s.op = step_op(op);
    s.kind = node_kind(kind);
    s.path = r.text();
    s.stage = r.text();
    s.dev = r.u64();
    s.ino = r.u64();
    s.size = r.u64();
    s.mtime.sec = int64_t(r.u64());
    s.mtime.nsec = r.u32();
    s.mode = r.u32();
    // Version 1 steps end at the mode; reading on would take the next step's bytes.
    if (version >= 2) {
      s.knows_content = true;
      s.crc = r.u32();
      s.target = r.text();
      s.new_size = r.u64();
      s.new_crc = r.u32();
    }
    if (r.bad) return false;
    // Only sync and flush may have an empty path.
    const bool root_ok = (s.op == step_op::sync || s.op == step_op::flush) && s.path.empty();
    if (!root_ok && !valid_tree_path(s.path)) return false;
    // The stage of a place step must be a single name: "a/b" and ".." are refused.
    if (s.op == step_op::place && (s.stage.empty() || s.stage.find('/') != std::string::npos ||
                                   s.stage == "." || s.stage == ".."))
      return false;
    if (s.mode > 07777 || s.mtime.nsec >= 1000000000u) return false;
    steps.push_back(std::move(s));
  }
  // Bytes left over after the last step also make the journal invalid.
  return r.at == r.size;
}
