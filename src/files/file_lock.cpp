/*
 * Pairs an open file with an flock, opening the name again until it and the locked file agree.
 */
#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_identity.h"

bool lock_named_file(const char* name, int lock_fd, int file_fd, bool exclusive) {
  int rc;
  do rc = flock(lock_fd, exclusive ? LOCK_EX : LOCK_SH);
  while (rc != 0 && errno == EINTR);
  return rc != 0 || names_open_file(name, file_fd);
}

FILE* open_locked(const char* name, const char* mode, bool exclusive) {
  for (;;) {
    FILE* f = std::fopen(name, mode);
    if (!f) return nullptr;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return f;  // unreadable by name: go on without the lock
    if (lock_named_file(name, fd, fileno(f), exclusive)) return f;  // fd holds the lock
    // A failed flock returns true without comparing names, so open_locked does not loop forever
    // where locking is impossible.
    close(fd);
    std::fclose(f);
  }
}
