// Every failure of Morlaxen is told on standard output, as its console has
// always shown it, and once as a line on standard error in Quorin's form:
// "morlaxen: Error while opening missing.js: No such file or directory".
// `error` is the errno of the call that failed, captured where it failed and
// passed up; 0 when no call of the system failed (a damaged patch file, a
// refusal), and then the line has no reason. end_run tells its own
// message for a failure that nothing told yet.
#pragma once

// Prints the printf text to standard output, then tells it on standard error.
void tell_failure(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Only the line on standard error, for a message printed elsewhere.
void tell_failure_line(const char* text, int error);
bool failure_told();
