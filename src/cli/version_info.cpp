#include "cli/version_info.h"

#include <cstdio>

// Kept reversed so that the program's own file holds the tag only once.
static const char reversed_key[] = " :REV$";

std::optional<int32_t> find_version_tag(const uint8_t* data, int32_t length) {
  const int key_length = 6;
  if (length <= key_length) return std::nullopt;
  for (int32_t s = 0; s < length - key_length; ++s) {
    int k = 0;
    while (k < key_length && data[s + k] == uint8_t(reversed_key[key_length - 1 - k])) ++k;
    if (k == key_length) return s + key_length;
  }
  return std::nullopt;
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
