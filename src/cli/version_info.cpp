#include "cli/version_info.h"

#include <string.h>

#include <cstdio>

// Kept reversed so that the program's own file holds the tag only once, and
// read as volatile so that the compiler cannot store the turned key itself.
static const volatile char reversed_key[] = " :REV$";

std::optional<int32_t> find_version_tag(const uint8_t* data, int32_t length) {
  constexpr int key_length = 6;
  if (length <= key_length) return std::nullopt;
  char key[key_length];
  for (int k = 0; k < key_length; ++k) key[k] = reversed_key[key_length - 1 - k];
  // The tag needs one byte after it, so the last byte never ends one.
  const void* found = memmem(data, size_t(length) - 1, key, key_length);
  if (!found) return std::nullopt;
  return int32_t(static_cast<const uint8_t*>(found) - data) + key_length;
}

void print_version_info(const char* label, const uint8_t* data, int32_t length) {
  std::optional<int32_t> start = find_version_tag(data, length);
  if (!start) return;
  std::fputs(label, stdout);
  for (int32_t i = *start; i < length; ++i) {
    uint8_t c = data[i];
    if (c < 0x20 || c == 0x7F) break;
    std::putc(c, stdout);
  }
  std::putc('\n', stdout);
}
