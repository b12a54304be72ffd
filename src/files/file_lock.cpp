#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_identity.h"

FILE* open_locked(const char* name, const char* mode, bool exclusive) {
  for (;;) {
    FILE* f = std::fopen(name, mode);
    if (!f) return nullptr;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return f;  // unreadable by name: go on without the lock
    int rc;
    do rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    while (rc != 0 && errno == EINTR);
    if (names_open_file(name, fileno(f))) return f;  // fd stays open: it holds the lock
    close(fd);
    std::fclose(f);
  }
}
