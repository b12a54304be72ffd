/*
 * Forks a child, redirects its standard streams, and collects its output and exit state. Standard
 * output comes through a pipe or pseudo-terminal that the parent must drain, while standard error
 * goes to an unnamed file that can be read after the child has ended. `start_program` and
 * `wait_program` are the two halves of `run_program`; `run_in_child` shares only the collecting
 * step, `finish`.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Reads to the end; a pseudo-terminal's end is EIO once its other side closed.
static std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

static process_result finish(pid_t pid, int fd, int err_fd = -1) {
  process_result r;
  // Drained before the wait: a child that fills the pipe blocks until someone reads, so waiting
  // first could hang both sides.
  r.out = drain(fd);
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (err_fd >= 0) {
    // The child's writes moved the file offset that both processes share, so reading has to go
    // back to the start.
    lseek(err_fd, 0, SEEK_SET);
    r.err = drain(err_fd);
    close(err_fd);
  }
  return r;
}

// The parent's side of a pseudo-terminal, and the name of the child's side.
static int open_terminal(std::string& child_side) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  child_side = ptsname(master);
  return master;
}

running_program start_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const run_limits& limits) {
  int fds[2];
  std::string terminal_name;
  if (limits.terminal) {
    fds[0] = open_terminal(terminal_name);
    fds[1] = -1;
  } else if (pipe(fds) != 0) {
    std::abort();
  }
  FILE* err_file = std::tmpfile();
  if (!err_file) std::abort();
  // The duplicate keeps the unnamed file alive after `fclose`.
  const int err_fd = dup(fileno(err_file));
  std::fclose(err_file);
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (limits.terminal) {
      fds[1] = open(terminal_name.c_str(), O_RDWR);
      struct termios t;
      tcgetattr(fds[1], &t);
      t.c_oflag &= ~tcflag_t(OPOST);  // line feeds as they are, no carriage returns added
      tcsetattr(fds[1], TCSANOW, &t);
    }
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_RDWR);
    // Opened before the `chdir`, so a relative `input_file` is resolved from the caller's
    // directory, but a relative `program` from `dir`.
    int in_fd = limits.input_file.empty() ? null_fd : open(limits.input_file.c_str(), O_RDONLY);
    dup2(in_fd, 0);
    dup2(err_fd, 2);
    close(fds[0]);
    close(fds[1]);
    if (limits.file_size >= 0) {
      // An ignored signal stays ignored across `execv`, so a write past the limit fails with EFBIG
      // instead of ending the program.
      if (!limits.file_size_signal) signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {rlim_t(limits.file_size), rlim_t(limits.file_size)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (limits.address_space >= 0) {
      struct rlimit rl = {rlim_t(limits.address_space), rlim_t(limits.address_space)};
      setrlimit(RLIMIT_AS, &rl);
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds the write end, the pipe never reports its end and `drain` would not
  // return.
  if (fds[1] >= 0) close(fds[1]);
  return running_program{pid, fds[0], err_fd};
}

// Call once per started program: the descriptors are closed and the child is reaped here.
process_result wait_program(running_program& p) { return finish(p.pid, p.out_fd, p.err_fd); }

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
    // `_exit` does not flush stdio, so buffered output of `body` would be lost without this.
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  return finish(pid, fds[0]);
}

std::string morlaxen_path() { return MORLAXEN_BIN; }

std::string quorin_path() { return QUORIN_BIN; }

std::string morlaxen_tree_path() { return MORLAXEN_TREE_BIN; }
