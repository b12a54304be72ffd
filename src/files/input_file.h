// Opening and loading Quorin's inputs whole: the old file, the patch file
// (under a shared lock, so that a Morlaxen run appending to it waits) and
// the files of a folder. A name that holds no regular file (a pipe, a
// folder, a device) is refused before it is opened, so nothing blocks in
// open and no device is touched. Standard input is read to its end.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "files/load_status.h"

struct input_file {
  int fd = -1;
  bool standard_input = false;
  struct stat st = {};  // of the open file
};

// `follow_links` false: a symbolic link is refused as no regular file.
load_status open_input(const char* name, bool lock, bool follow_links, input_file& f, int& error);
input_file standard_input();
// The whole file from its start (standard input: from where it stands); the
// sizes of the format are below 2 GiB.
load_status load_input(const input_file& f, std::vector<uint8_t>& data, int& error);
void close_input(input_file& f);
