// Allocation and the writes that can fail go through these functions, so that
// a test can make the n-th call fail. Nothing in the shipped programs sets the
// failure counters; only test code linked against the core library does.
#pragma once
#include <cstddef>
#include <cstdio>

void* seam_malloc(size_t size);
void* seam_calloc(size_t count, size_t size);
size_t seam_fwrite(const void* data, size_t size, size_t count, FILE* stream);
FILE* seam_tmpfile();
// A stream on which a seam write failed reports the failure like a real one:
// seam_ferror is true for it and seam_fclose returns EOF after closing it.
int seam_ferror(FILE* stream);
int seam_fclose(FILE* stream);
// fsync, for the syncs of a file's data and of its folder.
int seam_fsync(int fd);
// fsetxattr, for the extended attributes a new version takes over.
int seam_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);

// Test control: the n-th following call (1 = the next one) of that kind fails,
// and so does every later one when `sticky` is set. 0 disarms.
struct seam_plan {
  long fail_alloc_at = 0;
  bool alloc_sticky = false;
  long fail_alloc_until = 0;  // with alloc_sticky: the last call that fails (0: all)
  long fail_write_at = 0;
  bool write_sticky = false;
  long fail_tmpfile_at = 0;
  long fail_fsync_at = 0;      // that call fails with EIO
  long fail_fsetxattr_at = 0;  // that call fails with EIO
  long allocs = 0;             // calls counted since the plan was set
  long writes = 0;
  long tmpfiles = 0;
  long fsyncs = 0;
  long fsetxattrs = 0;
};
seam_plan& seam_control();
