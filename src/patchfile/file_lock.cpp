/*
 * Opens a file by name and takes a flock on a second descriptor for it, shared or exclusive,
 * starting again when the name has moved to another file meanwhile.
 */
#include "patchfile/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

static bool same_file(int fd, const char* name) {
  struct stat open_st, named_st;
  if (fstat(fd, &open_st) != 0 || stat(name, &named_st) != 0) return false;
  return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

FILE* open_locked(const char* name, const char* mode, bool exclusive) {
  for (;;) {
    FILE* f = std::fopen(name, mode);
    if (!f) return nullptr;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return f;  // unreadable by name: go on without the lock
    int rc;
    do rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    while (rc != 0 && errno == EINTR);
    // While flock waited, another process may have renamed a new file over the name. The stream
    // would then belong to a file that the name no longer reaches, so both are closed.
    if (same_file(fileno(f), name)) return f;  // fd stays open: it holds the lock
    close(fd);
    std::fclose(f);
  }
}

bool same_file(FILE* a, FILE* b) {
  struct stat sa, sb;
  if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool regular_file(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}
