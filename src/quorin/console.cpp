/*
 * Prints progress, failures and formatted text. The progress functions write only when
 * make_console found a terminal, and `last_percent` carries the last figure from one show_percent
 * call to the next until clear_percent resets it.
 */
#include "quorin/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shell/failure_line.h"

console_state make_console() {
  console_state console;
  console.terminal = isatty(STDOUT_FILENO) == 1;
  return console;
}

void begin_step(console_state& console, const char* text) {
  if (console.terminal) std::printf("%s\n", text);
}

void end_step(console_state& console) {
  // Goes up one line and erases it, so nothing else may be printed since begin_step.
  if (console.terminal) std::printf("\x1b[1A\x1b[K");
}

void show_percent(void* context, size_t done, size_t total) {
  console_state& console = *static_cast<console_state*>(context);
  if (!console.terminal) return;
  // The 64-bit product cannot wrap where size_t has 32 bits. 1 of 3 gives 33, and a total of 0
  // counts as 100.
  long p = total ? long(uint64_t(done) * 100 / total) : 100;
  if (p == console.last_percent) return;
  std::printf("\r%3ld%%", p);
  std::fflush(stdout);
  console.last_percent = p;
}

void clear_percent(console_state& console) {
  if (console.terminal) std::printf("\r\x1b[K");
  console.last_percent = -1;
}

void show_done(console_state& console) {
  if (console.terminal) std::printf(" 100%%\n");
}

void report_failure(const std::string& text, int error) {
  std::fputs(text.c_str(), stdout);
  put_failure_line("quorin", text.c_str(), error);
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  // vsnprintf uses up its list, so the first try gets a copy and `args` stays fresh for the
  // second.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string out;
  // 511 characters still fit with the terminator; 512 need the second pass.
  if (n < int(sizeof small)) {
    out.assign(small, n > 0 ? size_t(n) : 0);
  } else {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(size_t(n));
  }
  va_end(args);
  return out;
}
