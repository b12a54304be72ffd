// Small helpers for reading patch files in tests.
#pragma once
#include <cstdint>
#include <string>

#include "support/files.h"

uint32_t word_at(const bytes& data, size_t offset);
// The console row of an entry as the table of entries prints it.
std::string summary_row(int32_t filesize, uint32_t crc_old, uint32_t crc_new, int32_t type,
                        int32_t patchsize, uint32_t blocks);

// What a run prints from the end of coding to the table's head when it creates
// a patch file with one entry whose total CRC is `crc_total`.
std::string finishing_lines(const std::string& patch, uint32_t crc_total);
