// SIGINT, SIGTERM and SIGHUP sent to the built programs around the moment
// their new file takes its name: sent as the rename is seen (inotify), at
// many moments of a measured run, and again and again from some moment on.
// Before the rename the run ends by the signal and the name holds what it
// held; once the new file has the name, the run ends as a success (its last
// line "Finished.", return code 0). The folder form tells each updated file
// before a signal that came meanwhile ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct run_form {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string target;  // relative to the folder
  bool folder_form = false;
};

// The inputs of every form, made once.
struct inputs {
  bytes old_data, new_data, second_old, second_new;
  bytes first_patch;     // Morlaxen's patch file of old and new
  bytes appended_patch;  // first_patch with an entry for second_old and second_new
  bytes quorin_patch;    // for Quorin: old to new
};

const inputs& the_inputs() {
  static const inputs in = [] {
    inputs i;
    rng r(77);
    i.old_data = structured_bytes(r, 2 << 20);
    i.new_data = edited_copy(r, i.old_data, 30);
    i.second_old = structured_bytes(r, 2 << 20);
    i.second_new = edited_copy(r, i.second_old, 30);
    temp_dir dir;
    write_file(dir.file("old"), i.old_data);
    write_file(dir.file("new"), i.new_data);
    write_file(dir.file("old2"), i.second_old);
    write_file(dir.file("new2"), i.second_new);
    if (run_program(morlaxen_path(), {"old", "new", "patch"}, dir.path).exit_code != 0)
      std::abort();
    i.first_patch = read_file(dir.file("patch"));
    i.quorin_patch = i.first_patch;
    if (run_program(morlaxen_path(), {"old2", "new2", "patch"}, dir.path).exit_code != 0)
      std::abort();
    i.appended_patch = read_file(dir.file("patch"));
    return i;
  }();
  return in;
}

// What a form's target holds before and after a whole run.
struct expected {
  bool absent_before = false;
  bytes before, after;
};

expected prepare(const run_form& form, const temp_dir& dir) {
  const inputs& in = the_inputs();
  write_file(dir.file("old"), in.old_data);
  write_file(dir.file("new"), in.new_data);
  write_file(dir.file("old2"), in.second_old);
  write_file(dir.file("new2"), in.second_new);
  expected e;
  if (form.program == "morlaxen") {
    if (form.name == "morlaxen creating") {
      e.absent_before = true;
      e.after = in.first_patch;
    } else {
      write_file(dir.file("patch"), in.first_patch);
      e.before = in.first_patch;
      e.after = in.appended_patch;
    }
    return e;
  }
  write_file(dir.file("patch"), in.quorin_patch);
  mkdir(dir.file("tree").c_str(), 0755);
  if (form.target != "target") write_file(dir.file(form.target), in.old_data);
  if (form.name == "quorin in place") write_file(dir.file("target"), in.old_data);
  e.absent_before = form.name == "quorin into another name";
  e.before = e.absent_before ? bytes{} : in.old_data;
  e.after = in.new_data;
  return e;
}

const std::vector<run_form>& forms() {
  static const std::vector<run_form> f = {
      {"morlaxen creating", "morlaxen", {"old", "new", "patch"}, "patch"},
      {"morlaxen appending", "morlaxen", {"old2", "new2", "patch"}, "patch"},
      {"quorin into another name", "quorin", {"old", "target", "patch"}, "target"},
      {"quorin in place", "quorin", {"target", "target", "patch"}, "target"},
      {"quorin folder", "quorin", {"patch", "UPDATE", "tree"}, "tree/target", true},
  };
  return f;
}

std::string path_of(const run_form& form) {
  return form.program == "morlaxen" ? morlaxen_path() : quorin_path();
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The one rule: a run that ended by the signal left the name as it was
// (the folder form: or told that it updated the file); a run that put the
// new file in place ended as a success.
void expect_whole_story(const run_form& form, const temp_dir& dir, const expected& e,
                        const process_result& r, int sig, const std::string& why, long& successes,
                        long& breaks) {
  const std::string target = dir.file(form.target);
  const bool present = file_exists(target);
  const bytes now = present ? read_file(target) : bytes{};
  if (present && now == e.after) {
    if (form.folder_form && r.signal == sig) {
      EXPECT_NE(r.out.find("Updated tree/target (entry 1).\n"), std::string::npos) << why << r.out;
      ++breaks;
      return;
    }
    EXPECT_EQ(r.exit_code, 0) << why << " ended by signal " << r.signal << " with the new file\n"
                              << r.out;
    EXPECT_TRUE(ends_with(r.out, "Finished.\n")) << why << "\n" << r.out;
    ++successes;
    return;
  }
  EXPECT_EQ(r.signal, sig) << why << " rc " << r.exit_code << "\n" << r.out;
  if (e.absent_before)
    EXPECT_FALSE(present) << why;
  else
    EXPECT_EQ(now, e.before) << why;
  ++breaks;
}

// Whether the child has not ended yet; it is left to be waited for.
bool still_running(int pid) {
  siginfo_t info = {};
  return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Sends `sig` as soon as the folder of the target sees a file renamed to
// the target's name.
process_result signal_at_rename(const run_form& form, const temp_dir& dir, int sig, bool& seen) {
  const std::string target = dir.file(form.target);
  const std::string folder = target.substr(0, target.rfind('/'));
  const std::string base = target.substr(target.rfind('/') + 1);
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_MOVED_TO) < 0) std::abort();
  running_program p = start_program(path_of(form), form.args, dir.path);
  seen = false;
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
      if (ev->len && base == ev->name) {
        kill(p.pid, sig);
        seen = true;
        break;
      }
      off += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  close(in);
  return wait_program(p);
}

double measure_ms(const run_form& form) {
  temp_dir dir;
  prepare(form, dir);
  const auto t0 = clock_type::now();
  process_result r = run_program(path_of(form), form.args, dir.path);
  EXPECT_EQ(r.exit_code, 0) << form.name << "\n" << r.out;
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

class CommitInterrupt : public ::testing::TestWithParam<size_t> {};

TEST_P(CommitInterrupt, ASignalAsTheNewFileTakesTheNameIsIgnored) {
  const run_form& form = forms()[GetParam()];
  long successes = 0, breaks = 0, hits = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      temp_dir dir;
      const expected e = prepare(form, dir);
      bool seen = false;
      process_result r = signal_at_rename(form, dir, sig, seen);
      const std::string why = form.name + ", signal " + std::to_string(sig) + " at the rename";
      ASSERT_TRUE(seen) << why << ": no rename seen\n" << r.out;
      ++hits;
      expect_whole_story(form, dir, e, r, sig, why, successes, breaks);
      if (!form.folder_form) {
        EXPECT_EQ(r.exit_code, 0) << why << "\n" << r.out;
      }
    }
  }
  std::printf("%s: %ld signals at the rename, %ld successes, %ld breaks\n", form.name.c_str(), hits,
              successes, breaks);
}

TEST_P(CommitInterrupt, ASignalAtAnyMomentBreaksOrIsIgnoredOnceTheNameIsNew) {
  const run_form& form = forms()[GetParam()];
  const double full_ms = measure_ms(form);
  long successes = 0, breaks = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int step = 0; step < 16; ++step) {
      const double fraction = 0.05 + step * 0.075;  // up to 1.175 of the run
      temp_dir dir;
      const expected e = prepare(form, dir);
      running_program p = start_program(path_of(form), form.args, dir.path);
      std::this_thread::sleep_for(std::chrono::microseconds(long(full_ms * fraction * 1000)));
      kill(p.pid, sig);
      process_result r = wait_program(p);
      expect_whole_story(form, dir, e, r, sig,
                         form.name + ", signal " + std::to_string(sig) + " at " +
                             std::to_string(fraction) + " of " + std::to_string(full_ms) + " ms",
                         successes, breaks);
    }
  }
  std::printf("%s: %ld successes, %ld breaks\n", form.name.c_str(), successes, breaks);
}

// From a moment late in the run, the signal again every 50 microseconds
// until the process has ended: one of them falls just after the rename
// whenever the run gets that far.
TEST_P(CommitInterrupt, ASignalSentAgainAndAgainNeverEndsARunWhoseNewFileHasTheName) {
  const run_form& form = forms()[GetParam()];
  const double full_ms = measure_ms(form);
  long successes = 0, breaks = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int step = 0; step < 10; ++step) {
      const double fraction = 0.6 + step * 0.05;
      temp_dir dir;
      const expected e = prepare(form, dir);
      running_program p = start_program(path_of(form), form.args, dir.path);
      std::this_thread::sleep_for(std::chrono::microseconds(long(full_ms * fraction * 1000)));
      while (still_running(p.pid)) {
        kill(p.pid, sig);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      process_result r = wait_program(p);
      expect_whole_story(form, dir, e, r, sig,
                         form.name + ", signal " + std::to_string(sig) + " again and again from " +
                             std::to_string(fraction) + " of " + std::to_string(full_ms) + " ms",
                         successes, breaks);
    }
  }
  std::printf("%s: %ld successes, %ld breaks\n", form.name.c_str(), successes, breaks);
}

// A user's empty file given as the patch file through a symbolic link is
// never removed, whenever the signal comes: the run that breaks reports it
// as restored, or says nothing of it before the writing phase.
TEST(PatchFileInterrupt, AnExistingEmptyFileThroughALinkStays) {
  const inputs& in = the_inputs();
  auto prepare_link = [&](const temp_dir& dir) {
    write_file(dir.file("old"), in.old_data);
    write_file(dir.file("new"), in.new_data);
    mkdir(dir.file("other").c_str(), 0755);
    write_file(dir.file("other/target.mlx"), bytes{});
    if (symlink("other/target.mlx", dir.file("p.mlx").c_str()) != 0) std::abort();
  };
  const std::vector<std::string> args = {"old", "new", "p.mlx"};
  double full_ms;
  {
    temp_dir dir;
    prepare_link(dir);
    const auto t0 = clock_type::now();
    ASSERT_EQ(run_program(morlaxen_path(), args, dir.path).exit_code, 0);
    full_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
  }
  long restored = 0, silent = 0, finished = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int step = 0; step < 16; ++step) {
      const double fraction = 0.02 + step * 0.07;
      temp_dir dir;
      prepare_link(dir);
      running_program p = start_program(morlaxen_path(), args, dir.path);
      std::this_thread::sleep_for(std::chrono::microseconds(long(full_ms * fraction * 1000)));
      kill(p.pid, sig);
      process_result r = wait_program(p);
      const std::string why = "signal " + std::to_string(sig) + " at " + std::to_string(fraction);
      struct stat link = {};
      ASSERT_EQ(lstat(dir.file("p.mlx").c_str(), &link), 0) << why;
      EXPECT_TRUE(S_ISLNK(link.st_mode)) << why;
      ASSERT_TRUE(file_exists(dir.file("other/target.mlx"))) << why << "\n" << r.out;
      EXPECT_EQ(r.out.find("deleted"), std::string::npos) << why << "\n" << r.out;
      const bytes now = read_file(dir.file("other/target.mlx"));
      if (r.exit_code == 0) {
        EXPECT_EQ(now, in.first_patch) << why;
        ++finished;
        continue;
      }
      EXPECT_EQ(r.signal, sig) << why << "\n" << r.out;
      EXPECT_TRUE(now.empty()) << why;
      if (r.out.find("File p.mlx restored.\n") != std::string::npos)
        ++restored;
      else
        ++silent;
    }
  }
  std::printf("existing empty patch file: %ld restored, %ld broken before writing, %ld finished\n",
              restored, silent, finished);
  EXPECT_GT(restored, 0);
}

// Under nohup SIGHUP stays ignored: a closed terminal never breaks the run.
TEST(PatchFileInterrupt, AnIgnoredHangupIsIgnoredThroughout) {
  const inputs& in = the_inputs();
  for (int step = 0; step < 12; ++step) {
    temp_dir dir;
    write_file(dir.file("old"), in.old_data);
    write_file(dir.file("new"), in.new_data);
    std::fflush(nullptr);
    // Ignored before the fork, so that the child never has it otherwise.
    void (*before)(int) = signal(SIGHUP, SIG_IGN);
    const pid_t pid = fork();
    if (pid != 0) signal(SIGHUP, before);
    if (pid == 0) {
      const std::string program = morlaxen_path();
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      if (!freopen("/dev/null", "w", stdout)) _exit(127);
      execl(program.c_str(), program.c_str(), "old", "new", "patch", (char*)nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(step * 5));
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << step;
    EXPECT_EQ(read_file(dir.file("patch")), in.first_patch) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CommitInterrupt, ::testing::Range(size_t(0), size_t(5)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string n = forms()[info.param].name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
