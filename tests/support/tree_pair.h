// A pair of folder trees with every kind of change a release has, and a
// walk that describes a tree fully (kind, bytes, mode bits, link target,
// modification time of every path), for the tree patch's tests.
#pragma once
#include <map>
#include <string>

struct tree_entry {
  char kind = '?';   // f file, l link, d folder
  std::string data;  // file bytes or link target
  unsigned mode = 0;
  long long mtime_sec = 0;
  long mtime_nsec = 0;
  bool operator==(const tree_entry&) const = default;
};

using tree_listing = std::map<std::string, tree_entry>;

// Every path below `root` (the root itself left out), links not followed.
tree_listing walk_tree(const std::string& root);
// What differs between two listings, one line per path; "" when none.
std::string tree_difference(const tree_listing& a, const tree_listing& b);

// Writes the old and the new tree into the empty folders `old_root` and
// `new_root`. `scale` multiplies the number of plain changed files.
void make_tree_pair(const std::string& old_root, const std::string& new_root, int scale = 1);
// A pair whose new files are best packed as frames: a file whose content
// comes from a removed one (src/selector.js from lib/sizzle.js, its own old
// version tiny), and two new files that share most of their new content
// (dist/a.map, then dist/b.map).
void make_frame_pair(const std::string& old_root, const std::string& new_root);
// A copy of a tree with its times, modes and links (cp -a).
void copy_tree(const std::string& from, const std::string& to);
