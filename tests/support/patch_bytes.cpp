/*
 * Assembles patch files in memory and the console text expected for them. A file is the magic, the
 * total CRC, the entry count and then the entries, with every number a big-endian word.
 */
#include "support/patch_bytes.h"

#include <cstdio>

#include "support/reference_crc.h"

uint32_t word_at(const bytes& data, size_t offset) {
  return (uint32_t(data.at(offset)) << 24) | (uint32_t(data.at(offset + 1)) << 16) |
         (uint32_t(data.at(offset + 2)) << 8) | uint32_t(data.at(offset + 3));
}

void set_word(bytes& data, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) data.at(offset + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

void append_word(bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void fix_total_crc(bytes& file) {
  if (file.size() >= 8) set_word(file, 4, reference_crc(file.data() + 8, file.size() - 8));
}

// The first word counts what follows it: the five other header words (20 bytes) and the delta. A
// delta of 10 bytes stores 30, and the entry takes 34.
void append_entry(bytes& file, const test_entry& e) {
  append_word(file, uint32_t(20 + e.delta.size()));
  append_word(file, uint32_t(e.filesize));
  append_word(file, e.crc_old);
  append_word(file, e.crc_new);
  append_word(file, uint32_t(e.type));
  append_word(file, e.blocks);
  file.insert(file.end(), e.delta.begin(), e.delta.end());
}

bytes make_patch_file(const std::vector<test_entry>& entries) {
  bytes file = to_bytes("MLX2");
  // Holds the place of the total CRC, which can be computed only once the count and all entries
  // are in.
  append_word(file, 0);
  append_word(file, uint32_t(entries.size()));
  for (const test_entry& e : entries) append_entry(file, e);
  fix_total_crc(file);
  return file;
}

std::string summary_row(int32_t filesize, uint32_t crc_old, uint32_t crc_new, int32_t type,
                        int32_t patchsize, uint32_t blocks) {
  char line[128];
  // The top bit of `blocks` is masked off, so 0x80000005 prints as 5.
  std::snprintf(line, sizeof line, "%9ld | %08lx | %08lx |%5ld |%10ld |%8lu\n", long(filesize),
                (unsigned long)crc_old, (unsigned long)crc_new, long(type), long(patchsize),
                (unsigned long)(blocks & 0x7FFFFFFF));
  return line;
}

// Each `\x1b[1A\x1b[K` moves the cursor up a line and clears it, so the next message replaces the
// one before.
std::string finishing_lines(const std::string& patch, uint32_t crc_total) {
  char crc_line[64];
  std::snprintf(crc_line, sizeof crc_line, "\x1b[1A\x1b[K CRC total %08lx\n",
                (unsigned long)crc_total);
  return " CRC old...\n\x1b[1A\x1b[K CRC new...\n\x1b[1A\x1b[K Final check:\n CRC total...\n" +
         std::string(crc_line) + " File " + patch + " contains patches for 1 file.\n" +
         " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n";
}
