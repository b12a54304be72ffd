// Running the built programs, or a piece of the core in a child process, and
// collecting what they print and how they end.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct process_result {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte (run_program and start_program)
};

struct run_limits {
  long file_size = -1;            // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored; -1: none
  bool file_size_signal = false;  // with file_size: SIGXFSZ left at its default action
  long address_space = -1;        // RLIMIT_AS in bytes; -1: none
  std::string input_file = {};    // standard input read from this file instead of /dev/null
  bool terminal = false;          // standard output a pseudo-terminal instead of a pipe
};

// Runs `program` with `args` in `dir` (stdin from /dev/null unless limits
// say otherwise; standard error collected apart from standard output).
process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const run_limits& limits = {});

// The same, started in the background; finish it with wait_program.
struct running_program {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;  // an unnamed file that collects standard error
};
running_program start_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const run_limits& limits = {});
process_result wait_program(running_program& p);

// Runs `body` in a forked child with its standard output captured; the child
// ends with exit code 0 if `body` returns.
process_result run_in_child(const std::function<void()>& body);

std::string morlaxen_path();
std::string quorin_path();
std::string morlaxen_tree_path();
