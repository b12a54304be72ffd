/*
 * Tells failures and remembers that one was told, so that end_run does not repeat it.
 */
#include "morlaxen/failure_report.h"

#include <cstdarg>
#include <cstdio>

#include "shell/failure_line.h"

static bool told = false;

void tell_failure(int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vprintf uses up args, so the standard error line needs its own copy.
  va_list copy;
  va_copy(copy, args);
  std::vprintf(format, args);
  va_end(args);
  put_failure_line_v("morlaxen", error, format, copy);
  va_end(copy);
  told = true;
}

void tell_failure_line(const char* text, int error) {
  put_failure_line("morlaxen", text, error);
  told = true;
}

bool failure_told() { return told; }
