// A new version of a file, written beside it and put in its place whole.
// The bytes go to a temporary file in the file's folder: an unnamed one
// (O_TMPFILE) where the file system has it, so that a process killed at any
// moment leaves nothing behind, else one under a hidden name. Only
// commit_replacement, once the data is complete and synced, renames it over
// the name; until then the name holds the file exactly as it was.
//
// A name that is a symbolic link gets the new file at the link's target, and
// the link stays. Another hard link of the file keeps the old version.
#pragma once
#include <cstdio>
#include <string>

#include "files/file_identity.h"

struct replacement {
  int fd = -1;         // the temporary file; -1: none
  std::string target;  // the path that gets the new file
  std::string hidden;  // the temporary file's name while it has one
};

enum class replace_status {
  ok,
  name_changed,  // the target is no longer the file the run began with
  failed,        // linking or renaming refused; the name is as it was
  not_durable,   // in place, but the folder could not be synced
};

// The path that a new version of `name` replaces: symbolic links resolved,
// so that the link stays and its target gets the new file; the name itself
// when it cannot be resolved.
std::string replacement_target(const char* name);

// Removes what a process killed before it could clean up left beside
// `target`: files of this user under the hidden names that replacements of
// `target` use. Only for a caller that holds the target's lock, under which
// no live run has such a file.
void remove_stale_temporaries(const std::string& target);

// Opens the temporary file that is to replace `target` (open on `like_fd`),
// with that file's permission bits, and its owner and group where the
// process may set them. False when the folder takes no new file.
bool begin_replacement(replacement& r, const std::string& target, int like_fd);

// A stream on the temporary file (its own descriptor, same file offset),
// e.g. "w+b" to write it and "r+b" to reread and update it. Null on failure.
FILE* replacement_stream(const replacement& r, const char* mode);

// Lets the disk take what the temporary file holds so far while the run
// goes on: a thread of its own syncs the data once, through a descriptor of
// its own, and ends. It changes no byte, and the sync before the rename is
// still made; that one then finds little left to write. Nothing happens when
// no thread or descriptor can be had.
void start_writeback(const replacement& r);

// Puts the temporary file in place of the target, provided the target still
// is `expected` (device, inode, size and modification time), then syncs the
// folder. The data must have been synced already. On ok and not_durable the
// replacement is done with (fd closed); otherwise it can be discarded.
replace_status commit_replacement(replacement& r, const file_stamp& expected);

// Closes the temporary file and removes its name, if it has one and that
// name still is this file. Does nothing for a replacement without a file.
void discard_replacement(replacement& r);
