#include "shell/failure_line.h"

#include <cstdio>
#include <cstring>

void put_failure_line(const char* program, const char* text, int error) {
  size_t begin = std::strspn(text, " \n");
  size_t end = std::strlen(text);
  while (end > begin && std::strchr(" \n", text[end - 1])) --end;
  if (end > begin && text[end - 1] == '.') --end;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %.*s", program, int(end - begin), text + begin);
  if (error != 0) std::fprintf(stderr, ": %s", std::strerror(error));
  std::fputc('\n', stderr);
}

void put_failure_line_v(const char* program, int error, const char* format, va_list args) {
  // Long enough for any message with a path of PATH_MAX; a longer name is cut.
  char text[4352];
  std::vsnprintf(text, sizeof text, format, args);
  put_failure_line(program, text, error);
}
