// A thread started by start_quiet_thread takes no signal sent to the
// process: while the main thread blocks every signal, one sent to the
// process waits for it instead of ending the process on the other thread.
#include "base/quiet_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

TEST(QuietThread, StartsWithEverySignalBlockedAndLeavesTheCallersMask) {
  sigset_t before, after, inside;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::thread t = start_quiet_thread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); });
  t.join();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGXFSZ, SIGALRM}) {
    EXPECT_TRUE(sigismember(&inside, sig)) << sig;
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
}

TEST(QuietThread, ASignalToTheProcessWaitsWhileTheMainThreadBlocksIt) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<bool> stop{false};
    std::thread t = start_quiet_thread([&] {
      while (!stop.load()) usleep(1000);
    });
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    kill(getpid(), SIGUSR1);
    usleep(50000);  // time for a thread that would take it to be ended by it
    sigset_t pending;
    sigpending(&pending);
    const bool waits = sigismember(&pending, SIGUSR1);
    stop = true;
    t.join();
    _exit(waits ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
