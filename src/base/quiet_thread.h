// Threads that take none of the process's signals. A signal sent to the
// process then always reaches the main thread, which records the ones it
// handles and blocks every one while it names and renames a finished file,
// so that no signal but SIGKILL can end the process between the two: a
// thread that took it would end the process there.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

// Runs `work` on a new thread that starts with every signal blocked; the
// caller's own mask is as before. Throws std::system_error, as std::thread
// does, when no thread can be had.
template <typename F>
std::thread start_quiet_thread(F&& work) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  struct restore {
    const sigset_t* mask;
    ~restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restored{&before};
  return std::thread(std::forward<F>(work));
}
