// Running the built programs, or a piece of the core in a child process, and
// collecting what they print and how they end.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct process_result {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;     // standard output, byte for byte
};

// Runs `program` with `args` in `dir` (stdin from /dev/null, stderr dropped).
process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir);

// Runs `body` in a forked child with its standard output captured; the child
// ends with exit code 0 if `body` returns.
process_result run_in_child(const std::function<void()>& body);

std::string morlaxen_path();
std::string quorin_path();
