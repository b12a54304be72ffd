#include "shell/console_text.h"

#include <cstdio>

namespace {

// Digits of `magnitude` in base 10 or 16, after a minus sign when
// `negative`, padded on the left with `pad` to `width` places.
void put_number(unsigned long magnitude, bool negative, unsigned base, char pad, int width) {
  constexpr int room = 64;
  char out[room];
  int at = room;
  do {
    out[--at] = "0123456789abcdef"[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) out[--at] = '-';
  while (room - at < width && at > 0) out[--at] = pad;
  std::fwrite(out + at, 1, size_t(room - at), stdout);
}

}  // namespace

void put_text(const char* text) { std::fputs(text, stdout); }

void put_decimal(long value, int width) {
  const unsigned long bits = static_cast<unsigned long>(value);
  put_number(value < 0 ? 0UL - bits : bits, value < 0, 10, ' ', width);
}

void put_unsigned(unsigned long value, int width) { put_number(value, false, 10, ' ', width); }

void put_hex(unsigned long value, int width) { put_number(value, false, 16, '0', width); }
