#include "shell/keywords.h"

#include <strings.h>

#include <climits>

int match_keyword(const char* keyword, int argc, char** argv, uint8_t* used) {
  for (int i = 1; i < argc; ++i) {
    if (used[i]) continue;
    if (keyword == nullptr || strcasecmp(argv[i], keyword) == 0) {
      used[i] = 1;
      return i;
    }
  }
  return 0;
}

long keyword_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const unsigned long limit =
      negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : static_cast<unsigned long>(LONG_MAX);
  unsigned long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned long digit = static_cast<unsigned long>(*p - '0');
    if (value > (limit - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? long(0UL - value) : long(value);
}
