/*
 * Swaps descriptor 1 itself, which silences direct writes as well as stdio, and flushes before
 * each swap so that buffered text goes where it belonged.
 */
#include "support/quiet_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

quiet_stdout::quiet_stdout() {
  std::fflush(stdout);
  saved = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  close(null_fd);
}

quiet_stdout::~quiet_stdout() {
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}
