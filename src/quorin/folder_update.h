// The folder form. Every regular file below the folder (symbolic links are
// not followed) whose size and CRC are those of an entry's old file is
// rebuilt and replaced in place, one atomic replacement per file, keeping
// its permission bits and, where the process may, its owner and group.
// Files are found by content, not by name: two files with the same bytes
// both get the entry's new file. Only files whose size is that of some
// entry's old or new file are read. One line per file updated or found
// already new; then the entries that found no file. With CHECK nothing is
// written. Returns rc_ok when every entry was applied or found already new,
// rc_refused when some entry found no file; a failure ends the run with
// rc_failed (files replaced before it stay complete).
#pragma once
#include "quorin/apply_command_line.h"
#include "quorin/console.h"

int update_folder(console_state& console, const apply_settings& settings);
