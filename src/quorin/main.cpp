#include <csignal>

#include "quorin/apply.h"

int main(int argc, char** argv) {
  // A write to a closed pipe or past a file size limit fails instead of
  // ending the process, so that the failure path removes the temporary file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  run_quorin(argc, argv);
}
