// Reaching the entries of a folder tree through descriptors only: every
// component of a relative path is opened from the folder above it with
// O_NOFOLLOW, so a folder swapped for a symbolic link mid-run is refused
// rather than followed out of the tree, and no path length limit applies
// beyond NAME_MAX per name. Nothing here prints; failures come back as errno.
#pragma once
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

// An open folder, closed with its owner.
struct folder_fd {
  int fd = -1;
  folder_fd() = default;
  explicit folder_fd(int f) : fd(f) {}
  folder_fd(const folder_fd&) = delete;
  folder_fd& operator=(const folder_fd&) = delete;
  folder_fd(folder_fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  folder_fd& operator=(folder_fd&& o) noexcept;
  ~folder_fd();
};

// The folder `name` (any path, followed as given) as the root of a walk.
int open_root_folder(const char* name, folder_fd& out);

// The folder that holds the last component of `relative` ("a/b/c" opens
// "a/b" from root), each component opened with O_NOFOLLOW | O_DIRECTORY;
// `last` gets the last component. 0 or an errno (ELOOP/ENOTDIR where a
// component is a link or no folder).
int open_parent_beneath(int root, const std::string& relative, folder_fd& parent,
                        std::string& last);
// The folder `relative` itself ("" is the root, duplicated).
int open_folder_beneath(int root, const std::string& relative, folder_fd& out);

// lstat of `relative` without following any link on the way; ENOENT when
// some component is missing.
int stat_beneath(int root, const std::string& relative, struct stat& st);

// A regular file below root opened for reading (O_NOFOLLOW at every step;
// a pipe or device in its place is refused with EINVAL before it could block).
int open_file_beneath(int root, const std::string& relative, int& fd, struct stat& st);

// The whole of an open file.
int read_whole(int fd, std::vector<unsigned char>& data);
// Writes all of `size` bytes.
int write_whole(int fd, const void* data, size_t size);

// The names in an open folder, "." and ".." left out, in byte order.
int list_folder(int folder, std::vector<std::string>& names);

// Removes what `name` is in `folder`, folders with all they hold, without
// following links (for the program's own staging folder).
int remove_tree_at(int folder, const std::string& name);

// Folders below one root, each opened once (every component with
// O_NOFOLLOW, from a folder so opened) for a pass that reads many paths in
// them. It holds at most `most_open` descriptors, closing all to go on.
struct folder_cache {
  int root = -1;
  std::map<std::string, folder_fd> open;
  static constexpr size_t most_open = 128;
};
// As open_parent_beneath and open_folder_beneath; the descriptor stays the
// cache's, good until the next call.
int cached_parent(folder_cache& cache, const std::string& relative, int& parent, std::string& last);
int cached_folder(folder_cache& cache, const std::string& relative, int& fd);
// Drops `relative` and what is below it, for a folder removed or replaced.
void forget_below(folder_cache& cache, const std::string& relative);

// fsync of the folder `relative` below root (ENOENT counts as done).
int sync_folder_beneath(int root, const std::string& relative);
