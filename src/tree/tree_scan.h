// What a folder tree holds, read through descriptors from its root without
// following any symbolic link: every path below the root with its kind,
// permission bits, modification time, size and link target, in byte order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tree/manifest.h"

struct tree_node {
  std::string path;
  node_kind kind = node_kind::absent;
  uint32_t mode = 0;
  time_stamp mtime;
  uint64_t size = 0;
  std::string target;  // link
};

enum class scan_status { ok, cannot_open, read_error, unsupported };

struct scan_result {
  scan_status status = scan_status::ok;
  std::string path;  // where it failed ("" the root)
  int error = 0;
  std::vector<tree_node> nodes;
};

scan_result scan_tree(const char* root);
