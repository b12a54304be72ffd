// What a name or an open stream is, by device, inode and file type, so that
// the programs never write into their own inputs, and never replace or
// remove something that is not a regular file (a device such as /dev/null,
// a pipe, a folder), whatever names, links or symbolic links lead there.
#pragma once
#include <sys/stat.h>

#include <cstdio>

// True when `path` names the file open on `fd` (same device and inode).
bool names_open_file(const char* path, int fd);
// Whether two open streams are the same file.
bool same_file(FILE* a, FILE* b);
// Whether an open stream is a regular file.
bool regular_file(FILE* f);
// Whether an open stream is a folder (which Linux lets fopen open for reading).
bool is_folder(FILE* f);
// True when `path` names something that exists and is no regular file.
bool names_other_than_a_file(const char* path);

// What a file is and how it stood at one moment: device and inode, size and
// modification time. Two stamps that differ tell that a file was replaced or
// written since; equal ones are all a name check can learn cheaply.
struct file_stamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = -1;
  long long mtime_sec = 0;
  long mtime_nsec = 0;
  bool operator==(const file_stamp&) const = default;
};
// The stamp of what a stat call found.
file_stamp stamp_from(const struct stat& st);
// The stamp of an open descriptor; false when fstat fails.
bool stamp_of(int fd, file_stamp& out);
// The stamp of what the name is: of the link itself for a symbolic link
// unless `follow_links`; false when there is nothing of that name.
bool stamp_of_name(const char* path, file_stamp& out, bool follow_links = false);
