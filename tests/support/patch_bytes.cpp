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
