// Replacing the file `name` in an open folder with new bytes, all through
// that folder's descriptor: the data goes to an unnamed file in the folder
// (O_TMPFILE; else a hidden name), is synced, gets a hidden name and is
// renamed over `name` only if `name` is still the file that was read
// (device, inode, size and modification time, not a link); then the folder is synced. The handled
// signals wait from the naming to the rename.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/replacement.h"

struct replace_at_request {
  int folder = -1;
  std::string name;
  mode_t mode = 0644;
  bool set_owner = false;
  uid_t uid = 0;
  gid_t gid = 0;
  int extended_from = -1;  // as new_file_attributes'
  file_stamp expected;     // what `name` must still be: device, inode, size, modification time
  // As replace_request's: once renamed, the handled signals stay blocked.
  bool hold_signals_when_done = false;
};

replace_status replace_file_at(const replace_at_request& request, const uint8_t* data, size_t size,
                               int& error);
