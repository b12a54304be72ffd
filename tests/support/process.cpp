#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

static process_result finish(pid_t pid, int fd) {
  process_result r;
  r.out = drain(fd);
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

running_program start_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const run_limits& limits) {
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
    if (limits.file_size >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {rlim_t(limits.file_size), rlim_t(limits.file_size)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  return running_program{pid, fds[0]};
}

process_result wait_program(running_program& p) { return finish(p.pid, p.out_fd); }

process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const run_limits& limits) {
  running_program p = start_program(program, args, dir, limits);
  return wait_program(p);
}

process_result run_in_child(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  return finish(pid, fds[0]);
}

std::string morlaxen_path() { return MORLAXEN_BIN; }

std::string quorin_path() { return QUORIN_BIN; }
