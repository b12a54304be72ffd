/*
 * Compares files by device and inode, tells their kind, and takes stamps of identity, size and
 * modification time. Where stat or fstat fails the answer is false, so false can also mean that
 * nothing could be learned.
 */
#include "files/file_identity.h"

#include <sys/stat.h>

bool names_open_file(const char* path, int fd) {
  struct stat named, opened;
  // stat follows symbolic links, so a link to the open file counts as naming it.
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

bool is_folder(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

bool names_other_than_a_file(const char* path) {
  struct stat st;
  // A missing path gives false here, as a regular file does.
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

file_stamp stamp_from(const struct stat& st) {
  file_stamp s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  return s;
}

bool stamp_of(int fd, file_stamp& out) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  out = stamp_from(st);
  return true;
}

bool stamp_of_name(const char* path, file_stamp& out, bool follow_links) {
  struct stat st;
  // With lstat the stamp is that of the link itself. On failure `out` keeps its old value.
  if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) return false;
  out = stamp_from(st);
  return true;
}
