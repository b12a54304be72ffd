#include "morlaxen/interrupt.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "base/signals.h"

namespace {

volatile sig_atomic_t recorded = 0;

// The created patch file, for the early handler: its path and stamp.
char guarded_path[PATH_MAX];
file_stamp guarded;
volatile sig_atomic_t guarding = 0;

constexpr int handled_count = int(std::size(handled_signals));
// Whether each handled signal was ignored when the run began; read once.
bool ignored_from_start[handled_count];
bool start_read = false;

void read_start() {
  if (start_read) return;
  for (int i = 0; i < handled_count; ++i) {
    struct sigaction before;
    sigaction(handled_signals[i], nullptr, &before);
    ignored_from_start[i] = before.sa_handler == SIG_IGN;
  }
  start_read = true;
}

void record(int sig) {
  if (recorded == 0) recorded = sig;
}

// Only async-signal-safe calls: stat, unlink and the end by the signal.
void remove_created_and_end(int sig) {
  if (guarding) {
    struct stat st;
    if (stat(guarded_path, &st) == 0 && (unsigned long long)st.st_dev == guarded.device &&
        (unsigned long long)st.st_ino == guarded.inode && st.st_size == 0 &&
        (long long)st.st_mtim.tv_sec == guarded.mtime_sec &&
        (long)st.st_mtim.tv_nsec == guarded.mtime_nsec)
      unlink(guarded_path);
  }
  end_by_signal(sig);
}

void set_action(void (*handler)(int)) {
  read_start();
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // stdio must not see interrupted calls as errors
  for (int i = 0; i < handled_count; ++i)
    if (!ignored_from_start[i] || handler == SIG_IGN) sigaction(handled_signals[i], &sa, nullptr);
}

// The mask from before the hold, which its release puts back.
sigset_t mask_before;

void mask_handled(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : handled_signals) sigaddset(&set, sig);
  sigprocmask(how, &set, &mask_before);
}

}  // namespace

void guard_created_patch_file(const char* path, const file_stamp& created) {
  if (std::strlen(path) >= sizeof guarded_path) return;
  std::memcpy(guarded_path, path, std::strlen(path) + 1);
  guarded = created;
  guarding = 1;
  set_action(remove_created_and_end);
}

void drop_patch_file_guard() { guarding = 0; }

void arm_interrupts() {
  guarding = 0;
  set_action(record);
}

void hold_interrupts() { mask_handled(SIG_BLOCK); }

void release_interrupts() { sigprocmask(SIG_SETMASK, &mask_before, nullptr); }

// Ignoring a signal discards it where it waits.
void ignore_interrupts() {
  set_action(SIG_IGN);
  recorded = 0;
  release_interrupts();
}

int pending_interrupt() { return recorded; }
