// Damaged patch files for the container and CRC tests, the entry a run
// makes, and a stream over memory that can be made to read short.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "patchfile/container_reader.h"
#include "support/files.h"
#include "support/patch_bytes.h"
#include "support/reference_crc.h"

// The entry that a run with this old file makes.
inline test_entry entry_for(const std::string& old_data, const std::string& new_data,
                            int32_t type = 1, uint32_t blocks = 0, const bytes& delta = {}) {
  test_entry e;
  e.filesize = int32_t(old_data.size());
  e.crc_old = reference_crc(to_bytes(old_data));
  e.crc_new = reference_crc(to_bytes(new_data));
  e.type = type;
  e.blocks = blocks;
  e.delta = delta;
  return e;
}

struct damaged_file {
  std::string what;
  bytes data;
  patch_status status;
};

// Ways to spoil `valid` (a good patch file of at least one entry), each with
// the verdict a reader has to give.
inline std::vector<damaged_file> damaged_patch_files(const bytes& valid) {
  std::vector<damaged_file> out;
  auto add = [&out](std::string what, bytes data, patch_status s) {
    out.push_back({std::move(what), std::move(data), s});
  };

  for (size_t n = 0; n < valid.size(); ++n) {
    bytes cut(valid.begin(), valid.begin() + long(n));
    add("cut to " + std::to_string(n), cut,
        n < 8 ? patch_status::unexpected_end : patch_status::crc_error);
    fix_total_crc(cut);
    add("cut to " + std::to_string(n) + ", CRC fixed", cut, patch_status::unexpected_end);
  }
  for (size_t at = 0; at < valid.size(); ++at) {
    bytes b = valid;
    b[at] ^= 0x20;
    patch_status s = at < 3    ? patch_status::not_patchfile
                     : at == 3 ? patch_status::bad_version
                               : patch_status::crc_error;
    add("byte " + std::to_string(at) + " flipped", b, s);
  }
  for (const char* magic : {"MLX3", "MLX1", "MLX\x01", "MLXz"}) {
    bytes b = valid;
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(magic[i]);
    add(std::string("magic ") + magic, b, patch_status::bad_version);
  }
  for (const char* magic : {"PK\x03\x04", "mlx2", "MLY2", "LX2M"}) {
    bytes b = valid;
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(magic[i]);
    add(std::string("magic ") + magic, b, patch_status::not_patchfile);
  }
  {
    bytes b = valid;
    b.push_back(0);
    add("one byte more, CRC fixed", (fix_total_crc(b), b), patch_status::unexpected_end);
    b.insert(b.end(), 40, 0);
    add("41 bytes more, CRC fixed", (fix_total_crc(b), b), patch_status::unexpected_end);
  }
  for (uint32_t patchsize : {19u, 8u, 0u, 0xFFFFFFFFu, 0xFFFFFFE8u, 0x80000000u, 0x7FFFFFFFu}) {
    bytes b = valid;
    set_word(b, 12, patchsize);
    fix_total_crc(b);
    add("first patchsize " + std::to_string(int32_t(patchsize)), b, patch_status::unexpected_end);
  }
  {
    bytes b = valid;
    set_word(b, 12, word_at(b, 12) + 1);
    fix_total_crc(b);
    add("first entry one byte past the end", b, patch_status::unexpected_end);
  }
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    bytes b = valid;
    set_word(b, 8, count);
    fix_total_crc(b);
    add("count " + std::to_string(count), b, patch_status::unexpected_end);
  }
  {
    bytes b = valid;
    set_word(b, 8, word_at(b, 8) + 1);
    fix_total_crc(b);
    add("count one too high", b, patch_status::unexpected_end);
  }
  return out;
}

// A stream over bytes in memory that records how it is read and can claim
// to be longer than the bytes it will deliver. It is unbuffered, so stdio
// fetches exactly the bytes that crc_file asks for and never reads ahead.
struct counted_stream {
  bytes data;
  size_t claimed = 0;
  long pos = 0;
  size_t delivered = 0;  // bytes handed out
  int reads_at_end = 0;  // read calls made with nothing left to deliver
};

inline ssize_t counted_read(void* cookie, char* buf, size_t n) {
  auto* s = static_cast<counted_stream*>(cookie);
  size_t avail = size_t(s->pos) < s->data.size() ? s->data.size() - size_t(s->pos) : 0;
  if (avail == 0) ++s->reads_at_end;
  size_t take = n < avail ? n : avail;
  std::memcpy(buf, s->data.data() + s->pos, take);
  s->pos += long(take);
  s->delivered += take;
  return ssize_t(take);
}

inline int counted_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<counted_stream*>(cookie);
  long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : long(s->claimed);
  s->pos = base + long(*offset);
  *offset = s->pos;
  return 0;
}

inline FILE* open_counted(counted_stream& s) {
  cookie_io_functions_t io{counted_read, nullptr, counted_seek, nullptr};
  FILE* f = fopencookie(&s, "rb", io);
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}
