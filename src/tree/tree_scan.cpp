/*
 * Lists a folder tree depth first and returns it sorted by path. scan_tree opens the root and walk
 * goes down from there, each level opening its subfolders relative to its own descriptor and
 * adding nodes to the shared scan_result. The first failure puts its status and path into that
 * result, and the false from walk ends the levels above it.
 */
#include "tree/tree_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/beneath.h"

namespace {

bool walk(int folder, const std::string& prefix, scan_result& out) {
  std::vector<std::string> names;
  if (int e = list_folder(folder, names)) {
    out.status = scan_status::read_error;
    out.path = prefix;
    out.error = e;
    return false;
  }
  for (const std::string& name : names) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.status = scan_status::read_error;
      out.path = path;
      out.error = errno;
      return false;
    }
    tree_node n;
    n.path = path;
    n.mode = uint32_t(st.st_mode & 07777);
    n.mtime = {int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
    if (S_ISREG(st.st_mode)) {
      n.kind = node_kind::file;
      n.size = uint64_t(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      n.kind = node_kind::link;
      n.mode = 0;
      // The spare byte shows a cut target: for a size of 5 the buffer holds 6, and a read of 6
      // means the link has grown since fstatat.
      std::string target(size_t(st.st_size) + 1, '\0');
      ssize_t len = readlinkat(folder, name.c_str(), target.data(), target.size());
      if (len < 0 || size_t(len) >= target.size()) {
        out.status = scan_status::read_error;
        out.path = path;
        out.error = len < 0 ? errno : EIO;
        return false;
      }
      target.resize(size_t(len));
      n.target = target;
    } else if (S_ISDIR(st.st_mode)) {
      n.kind = node_kind::folder;
    } else {
      out.status = scan_status::unsupported;
      out.path = path;
      return false;
    }
    if (!valid_tree_path(path)) {
      out.status = scan_status::unsupported;
      out.path = path;
      return false;
    }
    out.nodes.push_back(n);
    if (n.kind == node_kind::folder) {
      folder_fd sub;
      // O_NOFOLLOW makes the open fail if a link has taken the folder's place since fstatat.
      int fd = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        out.status = scan_status::read_error;
        out.path = path;
        out.error = errno;
        return false;
      }
      sub = folder_fd(fd);
      if (!walk(sub.fd, path, out)) return false;
    }
  }
  return true;
}

}  // namespace

scan_result scan_tree(const char* root) {
  scan_result out;
  folder_fd top;
  if (int e = open_root_folder(root, top)) {
    out.status = scan_status::cannot_open;
    out.error = e;
    return out;
  }
  walk(top.fd, "", out);
  // Walking can give a, a/b, a-b, but '-' sorts before '/', so byte order is a, a-b, a/b.
  std::sort(out.nodes.begin(), out.nodes.end(),
            [](const tree_node& a, const tree_node& b) { return a.path < b.path; });
  return out;
}
