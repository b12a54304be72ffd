// The line on standard error that both programs write for every failure,
// beside the message their console shows: "PROGRAM: TEXT: REASON", TEXT the
// console's message without the blank space around it and without its final
// full stop, REASON the system's text for `error` (no reason when it is 0).
// Standard output is flushed first, so that a reader of both streams sees
// them in order; writing the line allocates nothing.
#pragma once
#include <cstdarg>

void put_failure_line(const char* program, const char* text, int error);
// The same, with `text` a printf format and its arguments.
void put_failure_line_v(const char* program, int error, const char* format, va_list args);
