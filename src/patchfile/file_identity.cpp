/*
 * Compares files by device and inode through stat and fstat; a failed call makes each answer
 * false, so false can also mean that nothing could be learned.
 */
#include "patchfile/file_identity.h"

#include <sys/stat.h>

bool names_open_file(const char* path, int fd) {
  struct stat named, opened;
  if (stat(path, &named) != 0 || fstat(fd, &opened) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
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

// stat follows symbolic links, so a dangling link gives false, like a missing name.
bool names_other_than_a_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}
