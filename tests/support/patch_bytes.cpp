#include "support/patch_bytes.h"

#include <cstdio>

uint32_t word_at(const bytes& data, size_t offset) {
  return (uint32_t(data.at(offset)) << 24) | (uint32_t(data.at(offset + 1)) << 16) |
         (uint32_t(data.at(offset + 2)) << 8) | uint32_t(data.at(offset + 3));
}

std::string summary_row(int32_t filesize, uint32_t crc_old, uint32_t crc_new, int32_t type,
                        int32_t patchsize, uint32_t blocks) {
  char line[128];
  std::snprintf(line, sizeof line, "%9ld | %08lx | %08lx |%5ld |%10ld |%8lu\n", long(filesize),
                (unsigned long)crc_old, (unsigned long)crc_new, long(type), long(patchsize),
                (unsigned long)(blocks & 0x7FFFFFFF));
  return line;
}

std::string finishing_lines(const std::string& patch, uint32_t crc_total) {
  char crc_line[64];
  std::snprintf(crc_line, sizeof crc_line, "\x1b[1A\x1b[K CRC total %08lx\n",
                (unsigned long)crc_total);
  return " CRC old...\n\x1b[1A\x1b[K CRC new...\n\x1b[1A\x1b[K Final check:\n CRC total...\n" +
         std::string(crc_line) + " File " + patch + " contains patches for 1 file.\n" +
         " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n";
}
