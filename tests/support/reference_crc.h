// The CRC of the patch files by its definition, one bit at a time: the
// polynomial 0x04C11DB7, most significant bit first, no initial value and
// 33 zero bits fed after the data. Shares no code with the table-driven CRC
// of the programs, so tests can hold that one against it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/files.h"

uint32_t reference_crc(const uint8_t* data, size_t size);
inline uint32_t reference_crc(const bytes& b) { return reference_crc(b.data(), b.size()); }
