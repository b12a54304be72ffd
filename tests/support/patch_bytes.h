// Small helpers for reading patch files in tests.
#pragma once
#include <cstdint>
#include <string>

#include "support/files.h"

uint32_t word_at(const bytes& data, size_t offset);
// The console row of an entry as the table of entries prints it.
std::string summary_row(int32_t filesize, uint32_t crc_old, uint32_t crc_new, int32_t type,
                        int32_t patchsize, uint32_t blocks);
