#include "morlaxen/interrupt.h"

#include <signal.h>

#include <csignal>
#include <cstdio>

#include "base/signals.h"

static volatile sig_atomic_t recorded = 0;

static void record(int sig) {
  if (recorded == 0) recorded = sig;
}

static void set_action(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // stdio must not see interrupted calls as errors
  for (int sig : handled_signals) sigaction(sig, &sa, nullptr);
}

void arm_interrupts() { set_action(record); }

void disarm_interrupts() { set_action(SIG_DFL); }

int pending_interrupt() { return recorded; }
