// What Quorin shows: progress lines (rewritten in place with cursor-control
// sequences) only when standard output is a terminal, and every failure
// both on standard output, as the console has always shown it, and as one
// line on standard error with the system's reason.
#pragma once
#include <cstddef>
#include <string>

struct console_state {
  bool terminal = false;  // standard output is a terminal
  long last_percent = -1;
};

console_state make_console();

// A step line such as " CRC patch...", taken back by end_step.
void begin_step(console_state& console, const char* text);
void end_step(console_state& console);
// The percentage of a rebuild; a decode_source progress callback.
void show_percent(void* console, size_t done, size_t total);
// Clears the percentage line once the rebuild is done.
void clear_percent(console_state& console);
// The line " 100%" that stays once the new file is in place.
void show_done(console_state& console);

// Prints `text` (printf output, with its line feeds) to standard output and
// "quorin: TEXT[: strerror(error)]" to standard error, TEXT being the text
// without its surrounding blank space and its final full stop; no reason
// when `error` is 0.
void report_failure(const std::string& text, int error);
// printf-style text for report_failure.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
