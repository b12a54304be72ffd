// Opening a patch file under an advisory lock (flock) that lasts until the
// process ends, so that two runs adding entries to one patch file take turns
// and a reader never sees an entry half written. The lock sits on a second
// descriptor, since the patch file's own stream is closed and reopened
// during a run.
#pragma once
#include <cstdio>

// Opens `name` with the fopen `mode`, then waits for the lock. When the file
// was removed or replaced while this run waited, it opens the name again.
FILE* open_locked(const char* name, const char* mode, bool exclusive);
