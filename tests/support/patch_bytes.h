// Patch files built and read byte by byte in tests: the one builder of
// whole patch files and the big-endian words of their headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

uint32_t word_at(const bytes& data, size_t offset);
void set_word(bytes& data, size_t offset, uint32_t v);
void append_word(bytes& out, uint32_t v);

// Stores the CRC of offset 8 to the end at offset 4 (no change to a file
// shorter than its header's first two words).
void fix_total_crc(bytes& file);

// An entry as its header tells it, with its delta stream.
struct test_entry {
  int32_t filesize = 0;
  uint32_t crc_old = 0;
  uint32_t crc_new = 0;
  int32_t type = 1;
  uint32_t blocks = 0;
  bytes delta;
};

void append_entry(bytes& file, const test_entry& e);

// A patch file holding `entries`, with its count and total CRC right.
bytes make_patch_file(const std::vector<test_entry>& entries);

// The console row of an entry as the table of entries prints it.
std::string summary_row(int32_t filesize, uint32_t crc_old, uint32_t crc_new, int32_t type,
                        int32_t patchsize, uint32_t blocks);

// What a run prints from the end of coding to the table's head when it creates
// a patch file with one entry whose total CRC is `crc_total`.
std::string finishing_lines(const std::string& patch, uint32_t crc_total);
