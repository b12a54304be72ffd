// Runs of the built morlaxen ended or disturbed at many moments: kill -9 or
// another signal that ends the process, a console reader that goes away (SIGPIPE), a file size
// limit with SIGXFSZ at its default action, another file put under the patch file's name, and an
// old or new file written to while the run codes it. Whatever happens, the patch file is exactly
// what it was before or a complete one that rebuilds every new file, the folder holds nothing else,
// and another program's file is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct pair_files {
  std::string old_name, new_name;
  bytes new_data;
};

std::vector<pair_files> make_pairs(const temp_dir& dir, int count, size_t size, uint64_t seed) {
  std::vector<pair_files> pairs;
  for (int i = 0; i < count; ++i) {
    rng r(seed + uint64_t(i));
    bytes old_data = structured_bytes(r, size);
    bytes new_data = edited_copy(r, old_data, 40);
    pair_files p{"old" + std::to_string(i), "new" + std::to_string(i), new_data};
    write_file(dir.file(p.old_name), old_data);
    write_file(dir.file(p.new_name), new_data);
    pairs.push_back(p);
  }
  return pairs;
}

// A started morlaxen whose standard output the test holds. Unlike
// run_program, the child keeps every signal at its default action.
struct child {
  pid_t pid = -1;
  int out = -1;
};

child spawn(const std::vector<std::string>& args, const std::string& dir, long file_size_limit) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    close(fds[0]);
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (file_size_limit >= 0) {
      struct rlimit rl = {rlim_t(file_size_limit), rlim_t(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = morlaxen_path();
    argv.push_back(program.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  return child{pid, fds[0]};
}

// Reads the child's output until `until` (or its end), then closes the
// reading end: any later console write of the child meets a closed pipe.
void read_output_until(child& c, clock_type::time_point until) {
  char buf[65536];
  while (c.out >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
    if (left <= 0) break;
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    if (read(c.out, buf, sizeof buf) <= 0) break;
  }
  if (c.out >= 0) close(c.out);
  c.out = -1;
}

struct ending {
  int exit_code = -1;
  int signal = 0;
};

ending wait_child(child& c) {
  read_output_until(c, clock_type::now() + std::chrono::hours(1));
  int status = 0;
  waitpid(c.pid, &status, 0);
  ending e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

double run_ms(const std::vector<std::string>& args, const std::string& dir) {
  const auto t0 = clock_type::now();
  child c = spawn(args, dir, -1);
  ending e = wait_child(c);
  EXPECT_EQ(e.exit_code, 0);
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// The patch file is what it was (for a created one: absent, or empty as
// the opening left it) or a complete file that rebuilds the new file of
// every entry in `entries`; the folder holds the pairs and the patch file.
// kill -9 can fall between the naming of the complete new version and its
// rename, a window of some microseconds; the hidden file it then leaves is
// complete and the next run on the patch file removes it. Returns whether
// there was one (the test removes it).
bool took_hidden_leftover(const temp_dir& dir, const std::string& why) {
  for (const std::string& n : folder_names(dir.path)) {
    if (n.rfind(".patch.morlaxen-", 0) != 0) continue;
    process_result list = run_program(quorin_path(), {n, "LIST"}, dir.path);
    EXPECT_EQ(list.exit_code, 0) << why << ": " << n << " is no complete patch file\n" << list.out;
    unlink(dir.file(n).c_str());
    return true;
  }
  return false;
}

void expect_before_or_complete(const temp_dir& dir, const std::vector<pair_files>& pairs,
                               const std::vector<pair_files>& entries, bool append,
                               const bytes& original, const std::string& why) {
  std::set<std::string> expected_names = {"patch"};
  for (const pair_files& p : pairs) expected_names.insert({p.old_name, p.new_name});
  std::set<std::string> names = folder_names(dir.path);
  if (!append && !names.count("patch")) expected_names.erase("patch");
  ASSERT_EQ(names, expected_names) << why;
  const bytes now = file_exists(dir.file("patch")) ? read_file(dir.file("patch")) : bytes{};
  if (append ? now == original : now.empty()) return;
  process_result list = run_program(quorin_path(), {"patch", "LIST"}, dir.path);
  ASSERT_EQ(list.exit_code, 0) << why << "\n" << list.out;
  for (const pair_files& p : entries) {
    process_result r = run_program(quorin_path(), {p.old_name, "rebuilt", "patch"}, dir.path);
    ASSERT_EQ(r.exit_code, 0) << why << " " << p.old_name << "\n" << r.out;
    ASSERT_EQ(read_file(dir.file("rebuilt")), p.new_data) << why << " " << p.old_name;
    unlink(dir.file("rebuilt").c_str());
  }
}

std::vector<std::string> args_for(const std::string& mode, const pair_files& p, bool verbose) {
  std::vector<std::string> args = {p.old_name, p.new_name, "patch"};
  if (mode == "AUTO") args.push_back("AUTO");
  if (mode == "1") args.insert(args.end(), {"MODE", "1"});
  if (verbose) args.push_back("VERBOSE");
  return args;
}

// kill_usr1 stands for every signal whose default action ends the process
// and that the program does not handle.
enum class disturbance { kill_9, kill_usr1, closed_pipe, file_size_limit };

const char* name_of(disturbance d) {
  switch (d) {
    case disturbance::kill_9: return "kill -9";
    case disturbance::kill_usr1: return "SIGUSR1";
    case disturbance::closed_pipe: return "closed pipe";
    case disturbance::file_size_limit: return "file size limit";
  }
  return "";
}

// One way of running: creating the patch file or appending to it, in one
// mode. Each is a test of its own, so that the six run side by side.
struct way_of_running {
  bool append;
  const char* mode;
  const char* name;
};

void PrintTo(const way_of_running& w, std::ostream* out) {
  *out << (w.append ? "appending, mode " : "creating, mode ") << w.mode;
}

class EverySignalAtEveryMomentLeavesThePatchFileWholeOrAsItWas
    : public testing::TestWithParam<way_of_running> {};

// Every disturbance at every moment of one way of running.
TEST_P(EverySignalAtEveryMomentLeavesThePatchFileWholeOrAsItWas, When) {
  const bool append = GetParam().append;
  const std::string mode = GetParam().mode;
  const double fractions[] = {0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.95, 1.02};
  long cases = 0, completed = 0, as_before = 0, hidden_leftovers = 0;
  temp_dir dir;
  std::vector<pair_files> pairs = make_pairs(dir, 2, 3 << 20, 31);
  if (append) {
    ASSERT_EQ(run_program(morlaxen_path(), {"old0", "new0", "patch"}, dir.path).exit_code, 0);
  }
  const std::vector<pair_files> entries(pairs.begin() + (append ? 0 : 1), pairs.end());
  const bytes original = append ? read_file(dir.file("patch")) : bytes{};
  auto reset = [&] {
    if (append)
      write_file(dir.file("patch"), original);
    else
      unlink(dir.file("patch").c_str());
  };
  const pair_files& mine = pairs[1];
  reset();
  const double verbose_ms = run_ms(args_for(mode, mine, true), dir.path);
  reset();
  const double full_ms = run_ms(args_for(mode, mine, false), dir.path);
  const long full_size = long(read_file(dir.file("patch")).size());

  for (disturbance d : {disturbance::kill_9, disturbance::kill_usr1, disturbance::closed_pipe,
                        disturbance::file_size_limit}) {
    for (double fraction : fractions) {
      reset();
      const bool verbose = d == disturbance::closed_pipe;
      const double ms = verbose ? verbose_ms : full_ms;
      const std::string why = std::string(name_of(d)) + (append ? " append " : " create ") + mode +
                              " at " + std::to_string(fraction) + " of " + std::to_string(ms) +
                              " ms, " + std::to_string(full_size) + " bytes";
      const long limit =
          d == disturbance::file_size_limit ? long(double(full_size) * fraction) : -1;
      child c = spawn(args_for(mode, mine, verbose), dir.path, limit);
      const auto moment = clock_type::now() + std::chrono::microseconds(long(ms * fraction * 1000));
      if (d == disturbance::closed_pipe) read_output_until(c, moment);
      if (d == disturbance::kill_9 || d == disturbance::kill_usr1) {
        std::this_thread::sleep_until(moment);
        kill(c.pid, d == disturbance::kill_9 ? SIGKILL : SIGUSR1);
      }
      ending e = wait_child(c);
      ++cases;
      if (e.signal == SIGKILL && took_hidden_leftover(dir, why)) ++hidden_leftovers;
      switch (d) {
        case disturbance::kill_9:
          ASSERT_TRUE(e.exit_code == 0 || e.signal == SIGKILL) << why;
          break;
        case disturbance::kill_usr1:
          ASSERT_TRUE(e.exit_code == 0 || e.signal == SIGUSR1) << why;
          break;
        case disturbance::closed_pipe:  // the console is no reason to give up the patch file
          ASSERT_EQ(e.exit_code, 0) << why;
          break;
        case disturbance::file_size_limit:
          ASSERT_EQ(e.signal, 0) << why;
          ASSERT_TRUE(e.exit_code == 0 || e.exit_code == 15) << why << " rc " << e.exit_code;
          ASSERT_TRUE(e.exit_code == 15 || limit >= full_size) << why;
          break;
      }
      expect_before_or_complete(dir, pairs, entries, append, original, why);
      const bytes now = file_exists(dir.file("patch")) ? read_file(dir.file("patch")) : bytes{};
      if (append ? now == original : now.empty())
        ++as_before;
      else
        ++completed;
    }
  }
  std::printf(
      "disturbed runs: %ld (%ld left the patch file as it was, %ld completed it, %ld killed between naming "
      "and renaming)\n",
      cases, as_before, completed, hidden_leftovers);
  EXPECT_GT(as_before, 0);
  EXPECT_GT(completed, 0);
}

INSTANTIATE_TEST_SUITE_P(Disturbances, EverySignalAtEveryMomentLeavesThePatchFileWholeOrAsItWas,
                         testing::Values(way_of_running{false, "quick", "CreatingQuick"},
                                         way_of_running{false, "1", "CreatingMode1"},
                                         way_of_running{false, "AUTO", "CreatingAuto"},
                                         way_of_running{true, "quick", "AppendingQuick"},
                                         way_of_running{true, "1", "AppendingMode1"},
                                         way_of_running{true, "AUTO", "AppendingAuto"}),
                         [](const testing::TestParamInfo<way_of_running>& info) {
                           return info.param.name;
                         });

// Another file put under the patch file's name while a run works, as a
// build tool that swaps files would: that file is never touched.
TEST(Disturbances, AFileSwappedUnderThePatchFileNameIsLeftAlone) {
  long refused = 0;
  for (bool append : {false, true}) {
    temp_dir dir;
    std::vector<pair_files> pairs = make_pairs(dir, 2, 3 << 20, 41);
    if (append) {
      ASSERT_EQ(run_program(morlaxen_path(), {"old0", "new0", "patch"}, dir.path).exit_code, 0);
    }
    const bytes original = append ? read_file(dir.file("patch")) : bytes{};
    const std::vector<std::string> args = {"old1", "new1", "patch", "MODE", "1"};
    const double full_ms = run_ms(args, dir.path);
    const bytes other = to_bytes("a file of another program");
    for (double fraction : {0.2, 0.5, 0.8, 0.95}) {
      if (append)
        write_file(dir.file("patch"), original);
      else
        unlink(dir.file("patch").c_str());
      unlink(dir.file("moved").c_str());
      child c = spawn(args, dir.path, -1);
      std::this_thread::sleep_for(std::chrono::microseconds(long(full_ms * fraction * 1000)));
      int status = 0;
      const bool before_it_ended = waitpid(c.pid, &status, WNOHANG) == 0;
      // The run has opened the patch file by now (it does so at once), so
      // the swap comes after it.
      rename(dir.file("patch").c_str(), dir.file("moved").c_str());
      write_file(dir.file("patch"), other);
      ending e;
      if (before_it_ended)
        e = wait_child(c);
      else
        e.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      const std::string why = (append ? "append at " : "create at ") + std::to_string(fraction);
      EXPECT_EQ(read_file(dir.file("patch")), other) << why;
      if (e.exit_code == 15) {
        ++refused;
        EXPECT_EQ(file_exists(dir.file("moved")) ? read_file(dir.file("moved")) : bytes{}, original)
            << why;
      } else {
        EXPECT_EQ(e.exit_code, 0) << why;  // ended before the swap
      }
      if (!before_it_ended) close(c.out);
    }
  }
  EXPECT_GT(refused, 0);
}

// Whether the process holds the temporary file of a new patch file, i.e.
// has loaded its files and is in its writing phase.
bool writing_new_version(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : folder_names(fds)) {
    char target[4096];
    ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, size_t(n));
    if (t.find("(deleted)") != std::string::npos || t.find(".morlaxen-") != std::string::npos)
      return true;
  }
  return false;
}

// An old or a new file written while the run codes it: the run never
// reports success for bytes that are no longer what it coded.
TEST(Disturbances, AnInputChangedDuringTheRunIsNeverASuccess) {
  struct row {
    const char* file;
    bool same_size;
  };
  const row rows[] = {{"old1", true}, {"old1", false}, {"new1", true}, {"new1", false}};
  temp_dir dir;
  std::vector<pair_files> pairs = make_pairs(dir, 2, 3 << 20, 51);
  // MODE 3 builds no index for an old file of this size: the run is in its
  // writing phase soon after it has loaded the files.
  const std::vector<std::string> args = {"old1", "new1", "patch", "MODE", "3"};
  const bytes old1 = read_file(dir.file("old1")), new1 = read_file(dir.file("new1"));
  const double full_ms = run_ms(args, dir.path);
  long changed_while_running = 0;
  for (const row& x : rows) {
    for (double fraction : {0.2, 0.4, 0.6, 0.8, 0.9}) {
      unlink(dir.file("patch").c_str());
      write_file(dir.file("old1"), old1);
      write_file(dir.file("new1"), new1);
      child c = spawn(args, dir.path, -1);
      std::this_thread::sleep_for(std::chrono::microseconds(long(full_ms * fraction * 1000)));
      // Stopped, the run cannot finish between the look at it and the change.
      kill(c.pid, SIGSTOP);
      int status = 0;
      waitpid(c.pid, &status, WUNTRACED);
      // Only a change after the files were loaded is one during the run, and
      // a run that has put its patch file in place is done with the inputs,
      // even while it is still releasing its memory.
      const bool committed =
          file_exists(dir.file("patch")) && !read_file(dir.file("patch")).empty();
      if (!WIFSTOPPED(status) || committed || !writing_new_version(c.pid)) {
        if (WIFSTOPPED(status)) kill(c.pid, SIGCONT);
        wait_child(c);
        continue;
      }
      const std::string path = dir.file(x.file);
      const int fd = open(path.c_str(), O_WRONLY | (x.same_size ? 0 : O_APPEND));
      const char byte = 'Z';
      ASSERT_EQ(x.same_size ? pwrite(fd, &byte, 1, 1000) : write(fd, &byte, 1), 1);
      close(fd);
      kill(c.pid, SIGCONT);
      ending e = wait_child(c);
      ++changed_while_running;
      EXPECT_EQ(e.exit_code, 15) << x.file << " " << x.same_size << " at " << fraction;
      EXPECT_TRUE(!file_exists(dir.file("patch")) || read_file(dir.file("patch")).empty());
    }
  }
  std::printf("inputs changed during a run: %ld\n", changed_while_running);
  EXPECT_GT(changed_while_running, 0);
}

}  // namespace
