// What a name or an open stream is, by device, inode and file type, so that
// the programs never write into their own inputs, and never replace or
// remove something that is not a regular file (a device such as /dev/null,
// a pipe, a folder), whatever names, links or symbolic links lead there.
#pragma once
#include <cstdio>

// True when `path` names the file open on `fd` (same device and inode).
bool names_open_file(const char* path, int fd);
// Whether two open streams are the same file.
bool same_file(FILE* a, FILE* b);
// Whether an open stream is a regular file.
bool regular_file(FILE* f);
// True when `path` names something that exists and is no regular file.
bool names_other_than_a_file(const char* path);
