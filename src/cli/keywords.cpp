/*
 * Claims the first unused matching argument, keeping the marks in the caller's array, which needs
 * argc elements.
 */
#include "cli/keywords.h"

#include <strings.h>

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
