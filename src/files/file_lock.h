// The advisory lock (flock) of both programs on a patch file: Morlaxen holds
// it exclusive while it adds an entry, Quorin shared while it reads, so that
// two runs adding entries take turns and a reader never sees an entry half
// written. A lock is on the file as opened; a run that waited for it and
// finds the name removed or replaced since opens the name again.
#pragma once
#include <cstdio>

// Waits for the lock on `lock_fd`. True when `name` still leads to the file
// open on `file_fd` once the lock is held, and also when no lock can be had
// (the caller goes on without it); false when the caller must open the name
// again (and close both descriptors).
bool lock_named_file(const char* name, int lock_fd, int file_fd, bool exclusive);

// Opens `name` with the fopen `mode`, then waits for the lock, which sits on
// a second descriptor that stays open until the process ends, since the
// stream itself is closed and reopened during a run.
FILE* open_locked(const char* name, const char* mode, bool exclusive);
