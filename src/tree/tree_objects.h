// What stands at a path of a tree as the kernel shows it, and its
// permission bits and time set through the folder that holds it (never
// through a link).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "tree/manifest.h"

// The time of a file as the kernel's time calls take it, to the nanosecond.
using file_time = decltype(stat::st_mtim);

time_stamp mtime_of(const struct stat& st);

// The target of the link `name` in `parent`: 0, or an errno.
int read_link_at(int parent, const std::string& name, std::string& target);

// The mode (not for a link) and modification time of `name` in `parent`:
// 0, or an errno (ELOOP where a link stands where no link should).
int set_attrs(int parent, const std::string& name, node_kind kind, uint32_t mode,
              const time_stamp& t);
