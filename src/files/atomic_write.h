// Replacing a file so that its name holds, at every instant, either the file
// as it was or the whole new content. The data goes to a temporary file in
// the target's folder: an O_TMPFILE file, which has no name until it is
// complete and which no kill can leave behind, where the file system has
// it; else a hidden name that every failure path, and SIGINT, SIGTERM or
// SIGHUP, remove. It is flushed and synced, linked and renamed over the
// target, and the folder is synced. SIGXFSZ is ignored meanwhile, so that a
// file size limit is a failed write like a full disk.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct replace_request {
  const char* target = nullptr;  // the name replaced; symbolic links already resolved
  mode_t mode = 0644;            // permission bits of the new file
  bool set_owner = false;        // give the new file this owner and group, where the process may
  uid_t uid = 0;
  gid_t gid = 0;
  bool expect_file = false;  // the target must still be this file just before the rename
  dev_t dev = 0;
  ino_t ino = 0;
  // Once the new content has the name, SIGINT, SIGTERM and SIGHUP stay
  // blocked: one that comes then waits for the caller, whose work is done.
  bool hold_signals_when_done = false;
};

enum class replace_status { done, failed, target_changed };

// `error` is the errno of the step that failed (0 when none applies).
replace_status replace_file(const replace_request& request, const uint8_t* data, size_t size,
                            int& error);
// The same through a hidden named file, as on a file system without
// O_TMPFILE (replace_file falls back to it there).
replace_status replace_file_through_name(const replace_request& request, const uint8_t* data,
                                         size_t size, int& error);
