// SIGINT, SIGTERM and SIGHUP sent to a tree update: as its journal takes
// its name (inotify), at moments spread over measured runs, and again and
// again from some moment on. Before the journal the run ends by the signal
// with the tree exactly as it was (times and modes too) and no stage left;
// once the journal is written the update is decided, the signals are
// ignored and the run ends as a success, with the lines of a run that no
// signal reached and the whole new tree.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/manifest.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

struct update_trees {
  temp_dir tmp;
  std::string old_root = tmp.file("old"), new_root = tmp.file("new"), app = tmp.file("app");
  tree_listing old_tree, new_tree;
  std::string clean_out;  // what a run that no signal reached prints
  double full_us = 0;
  update_trees() {
    fs::create_directories(old_root);
    fs::create_directories(new_root);
    make_tree_pair(old_root, new_root, 40);
    if (run_program(morlaxen_tree_path(), {old_root, new_root, "update.mlt"}, tmp.path).exit_code !=
        0)
      std::abort();
    old_tree = walk_tree(old_root);
    new_tree = walk_tree(new_root);
    fresh();
    const auto t0 = clock_type::now();
    process_result r = run();
    full_us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    if (r.exit_code != 0) std::abort();
    clean_out = r.out;
  }
  void fresh() {
    fs::remove_all(app);
    copy_tree(old_root, app);
  }
  std::vector<std::string> args() const { return {"update.mlt", "UPDATE", app}; }
  process_result run() { return run_program(quorin_path(), args(), tmp.path); }
};

update_trees& trees() {
  static update_trees* t = new update_trees;
  return *t;
}

// The one rule: ended by the signal with the tree as it was, or a success
// with the whole new tree; never a stage or a journal left.
void expect_old_or_new(const process_result& r, int sig, const std::string& why, long& successes,
                       long& breaks) {
  update_trees& t = trees();
  EXPECT_FALSE(file_exists(t.app + "/" + journal_name)) << why;
  EXPECT_FALSE(file_exists(t.app + "/" + journal_temp_name)) << why;
  EXPECT_FALSE(file_exists(t.app + "/" + stage_folder_name)) << why;
  if (r.signal != 0) {
    EXPECT_EQ(r.signal, sig) << why;
    EXPECT_EQ(tree_difference(walk_tree(t.app), t.old_tree), "") << why;
    ++breaks;
    return;
  }
  EXPECT_EQ(r.exit_code, 0) << why << "\n" << r.out << r.err;
  EXPECT_EQ(r.out, t.clean_out) << why;
  EXPECT_EQ(tree_difference(walk_tree(t.app), t.new_tree), "") << why;
  ++successes;
}

// Whether the child has not ended yet; it is left to be waited for.
bool still_running(int pid) {
  siginfo_t info = {};
  return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST(TreeInterrupt, ASignalAsTheJournalTakesItsNameIsIgnored) {
  update_trees& t = trees();
  long successes = 0, breaks = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      t.fresh();
      const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(in, 0);
      ASSERT_GE(inotify_add_watch(in, t.app.c_str(), IN_MOVED_TO), 0);
      running_program p = start_program(quorin_path(), t.args(), t.tmp.path);
      bool seen = false;
      alignas(inotify_event) char buf[4096];
      const auto give_up = clock_type::now() + std::chrono::seconds(60);
      while (!seen && clock_type::now() < give_up) {
        pollfd pf{in, POLLIN, 0};
        if (poll(&pf, 1, 5) <= 0) {
          if (!still_running(p.pid)) break;
          continue;
        }
        const ssize_t n = read(in, buf, sizeof buf);
        for (ssize_t off = 0; off < n;) {
          const inotify_event* ev = reinterpret_cast<const inotify_event*>(buf + off);
          if (ev->len && std::string(ev->name) == journal_name) {
            kill(p.pid, sig);
            seen = true;
            break;
          }
          off += ssize_t(sizeof(inotify_event) + ev->len);
        }
      }
      close(in);
      process_result r = wait_program(p);
      const std::string why = "signal " + std::to_string(sig) + " at the journal";
      ASSERT_TRUE(seen) << why << ": no journal seen\n" << r.out;
      EXPECT_EQ(r.signal, 0) << why;
      expect_old_or_new(r, sig, why, successes, breaks);
    }
  }
  EXPECT_EQ(breaks, 0);
  std::printf("%ld signals at the journal, all ignored\n", successes);
}

TEST(TreeInterrupt, ASignalAtAnyMomentBreaksWithTheTreeAsItWasOrIsIgnoredOnceDecided) {
  update_trees& t = trees();
  long successes = 0, breaks = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int step = 0; step < 16; ++step) {
      const double fraction = 0.05 + step * 0.075;  // up to 1.175 of the run
      t.fresh();
      running_program p = start_program(quorin_path(), t.args(), t.tmp.path);
      std::this_thread::sleep_for(std::chrono::microseconds(long(t.full_us * fraction)));
      kill(p.pid, sig);
      process_result r = wait_program(p);
      const std::string why =
          "signal " + std::to_string(sig) + " at " + std::to_string(fraction) + " of the run";
      expect_old_or_new(r, sig, why, successes, breaks);
      // After a break the next run makes the tree new.
      if (r.signal != 0) {
        process_result again = t.run();
        EXPECT_EQ(again.exit_code, 0) << why << "\n" << again.out;
        EXPECT_EQ(tree_difference(walk_tree(t.app), t.new_tree), "") << why;
      }
    }
  }
  std::printf("%ld successes, %ld breaks (a run takes %.0f us)\n", successes, breaks, t.full_us);
}

// From a moment on, the signal again every 100 microseconds until the
// process has ended: a run that reached its journal still completes.
TEST(TreeInterrupt, ASignalSentAgainAndAgainNeverEndsADecidedUpdate) {
  update_trees& t = trees();
  long successes = 0, breaks = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int step = 0; step < 10; ++step) {
      const double fraction = 0.3 + step * 0.07;
      t.fresh();
      running_program p = start_program(quorin_path(), t.args(), t.tmp.path);
      std::this_thread::sleep_for(std::chrono::microseconds(long(t.full_us * fraction)));
      while (still_running(p.pid)) {
        kill(p.pid, sig);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      process_result r = wait_program(p);
      expect_old_or_new(r, sig,
                        "signals " + std::to_string(sig) + " from " + std::to_string(fraction),
                        successes, breaks);
    }
  }
  std::printf("%ld successes, %ld breaks\n", successes, breaks);
}

}  // namespace
