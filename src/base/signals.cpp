/*
 * Sets the two write-failure signals to be ignored, and ends the process by a signal it is given.
 */
#include "base/signals.h"

#include <signal.h>

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void end_by_signal(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // The default action goes in before the unblocking: a pending sig is delivered there and would
  // otherwise run the old handler.
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}
