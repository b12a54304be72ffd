/*
 * Connects a coder to the console through hooks and turns an unfinished result into the end of the
 * run.
 */
#include "morlaxen/coder_console.h"

#include <cstdio>

#include "morlaxen/end_run.h"
#include "morlaxen/interrupt.h"
#include "shell/console_text.h"

void print_percentage(long percent) {
  put_text("\r");
  put_decimal(percent, 3);
  put_text("%");
  std::fflush(stdout);
}

static void show_progress(void*, long percent, const coder_checkpoint*) {
  print_percentage(percent);
}

static void show_trace(void*, const char* line) { std::fputs(line, stdout); }

static bool interrupted(void*) { return pending_interrupt() != 0; }

coder_hooks console_hooks() {
  coder_hooks h;
  h.on_progress = show_progress;
  h.on_trace = show_trace;
  h.should_stop = interrupted;
  return h;
}

void end_run_if_cut_short(const coder_result& result) {
  // internal_error does not return, so a position error takes precedence over an interrupt
  // recorded during the same pass.
  if (result.position_error) internal_error(result.position_error);
  if (result.stopped) check_interrupt();
}
