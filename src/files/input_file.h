// Opening and loading inputs whole, for both programs: the old and new
// files, the patch file and the files of a folder. A name that holds no
// regular file (a pipe, a folder, a device, a socket) is refused before it
// is opened, and the open itself does not wait, so nothing blocks and no
// device is touched. Standard input is read to its end.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/load_status.h"

struct input_file {
  int fd = -1;
  bool standard_input = false;
  struct stat st = {};  // of the open file
};

// `follow_links` false: a symbolic link is refused as no regular file.
// `lock`: a shared lock (file_lock.h) once opened.
load_status open_input(const char* name, bool lock, bool follow_links, input_file& f, int& error);
input_file standard_input();
// The size of the file open on `fd` as it stands now; too_large from 2 GiB
// on, as the sizes of the format are signed 32-bit.
load_status input_size(int fd, int64_t& size, int& error);
// The first `size` bytes of the file open on `fd` into `to`, whatever its
// position; read_error (error 0) when the file holds fewer.
load_status read_input(int fd, uint8_t* to, size_t size, int& error);
// The whole file (standard input: from where it stands).
load_status load_input(const input_file& f, std::vector<uint8_t>& data, int& error);
void close_input(input_file& f);
