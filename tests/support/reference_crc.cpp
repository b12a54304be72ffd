/*
 * Keeps the remainder of a bitwise polynomial division in one register; empty input gives 0.
 */
#include "support/reference_crc.h"

uint32_t reference_crc(const uint8_t* data, size_t size) {
  uint32_t r = 0;
  auto step = [&r](uint32_t bit) {
    uint32_t top = r >> 31;
    r = (r << 1) | bit;
    if (top) r ^= 0x04C11DB7;
  };
  for (size_t i = 0; i < size; ++i)
    for (int b = 7; b >= 0; --b) step((uint32_t(data[i]) >> b) & 1);
  // Pushes the last data bits through the register.
  for (int i = 0; i < 33; ++i) step(0);
  return r;
}
