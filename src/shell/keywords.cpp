/*
 * Picks keywords out of the argument list, reads the number at the start of a value, and finds the
 * keyword a mistyped word comes close to. The functions share only the caller's `used` marks,
 * which keep an argument from being taken twice.
 */
#include "shell/keywords.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

int match_keyword(const char* keyword, int argc, char** argv, uint8_t* used) {
  for (int i = 1; i < argc; ++i) {
    if (used[i]) continue;
    // A null keyword takes whatever is left, so ask for the names after the keywords.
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
    // Tested before multiplying, so value never passes limit: were limit 127, 12 followed by 8
    // would stop, as (127 - 8) / 10 is 11.
    if (value > (limit - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? long(0UL - value) : long(value);
}

namespace {

// Edits (a letter changed, dropped, added, or two neighbours swapped) that
// turn `a` into `b`, ignoring case; only words as short as keywords.
int slips(const char* a, size_t n, const char* b, size_t m) {
  constexpr size_t most = 16;
  int d[most + 1][most + 1];
  for (size_t i = 0; i <= n; ++i) d[i][0] = int(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = int(j);
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // A swap counts as one edit, where two replacements would cost 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

}  // namespace

const char* near_keyword(const char* text, const char* const* keywords) {
  const size_t n = std::strlen(text);
  for (const char* const* k = keywords; *k; ++k) {
    const size_t m = std::strlen(*k);
    // Longer words would overrun the table in slips.
    if (n > 16 || m > 16) continue;
    // Needed beside the edit count: VERB is three edits from VERBOSE, more than the two allowed
    // below.
    if (n >= 3 && n < m && strncasecmp(text, *k, n) == 0) return *k;  // cut short
    const int d = slips(text, n, *k, m);
    if (d > 0 && d <= (m >= 6 ? 2 : 1)) return *k;
  }
  return nullptr;
}
