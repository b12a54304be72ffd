/*
 * Flushes standard output before either kind of end, because an end by signal does not run the
 * flushing std::exit does.
 */
#include "shell/process_end.h"

#include <cstdio>
#include <cstdlib>

#include "base/signals.h"
#include "shell/return_codes.h"

void end_process(int code, int pending_signal) {
  std::fflush(stdout);
  if (pending_signal != 0) end_by_signal(pending_signal);
  std::exit(code);
}

void answer_help(const char* version, const char* usage, const char* help) {
  std::printf("%s\n", version);
  std::puts(usage);
  std::puts(help);
  end_process(rc_ok);
}
