/*
 * Walks, reads, lists, syncs and removes entries of a folder tree relative to an open root
 * descriptor. Paths are split at slashes and opened one component at a time through open_step,
 * which refuses empty names and dots, so no path can climb above the root. The uncached calls
 * repeat the walk from the root each time; the cached ones keep the folders they open in a map
 * keyed by relative path. Functions return 0 or an errno, and folder_fd closes the descriptors of
 * a walk on every way out.
 */
#include "files/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/huge_pages.h"

folder_fd& folder_fd::operator=(folder_fd&& o) noexcept {
  if (this != &o) {
    // The folder held so far is closed first, so assigning to a folder_fd in use does not leak its
    // descriptor.
    if (fd >= 0) close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

folder_fd::~folder_fd() {
  if (fd >= 0) close(fd);
}

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_step(int at, const std::string& name, folder_fd& out) {
  // Refusing an empty name also refuses a leading slash or a doubled one, as in "a//b".
  if (name.empty() || name == "." || name == "..") return EINVAL;
  int fd = openat(at, name.c_str(), folder_flags);
  if (fd < 0) return errno;
  out = folder_fd(fd);
  return 0;
}

}  // namespace

int open_root_folder(const char* name, folder_fd& out) {
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  out = folder_fd(fd);
  return 0;
}

int open_parent_beneath(int root, const std::string& relative, folder_fd& parent,
                        std::string& last) {
  size_t start = 0;
  // Works on a duplicate, so that `at` can close what it holds at each step while the caller's
  // root stays open.
  int d = fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return errno;
  folder_fd at(d);
  for (;;) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) {
      last = relative.substr(start);
      if (last.empty() || last == "." || last == "..") return EINVAL;
      parent = std::move(at);
      return 0;
    }
    folder_fd next;
    if (int e = open_step(at.fd, relative.substr(start, slash - start), next)) return e;
    // Closes the folder above, so a walk holds at most two descriptors of its own, however deep
    // the path.
    at = std::move(next);
    start = slash + 1;
  }
}

int open_folder_beneath(int root, const std::string& relative, folder_fd& out) {
  if (relative.empty()) {
    int d = fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return errno;
    out = folder_fd(d);
    return 0;
  }
  folder_fd parent;
  std::string last;
  if (int e = open_parent_beneath(root, relative, parent, last)) return e;
  return open_step(parent.fd, last, out);
}

int stat_beneath(int root, const std::string& relative, struct stat& st) {
  folder_fd parent;
  std::string last;
  // A component that is no folder means nothing can exist below it, so the entry counts as
  // missing.
  if (int e = open_parent_beneath(root, relative, parent, last)) return e == ENOTDIR ? ENOENT : e;
  if (fstatat(parent.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

int open_file_beneath(int root, const std::string& relative, int& fd, struct stat& st) {
  folder_fd parent;
  std::string last;
  if (int e = open_parent_beneath(root, relative, parent, last)) return e;
  // The type is checked by name first, so that a device or pipe is not opened at all, and again on
  // the descriptor, since the name may have changed in between. O_NONBLOCK keeps the open from
  // waiting on a pipe that slipped in.
  struct stat named;
  if (fstatat(parent.fd, last.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(named.st_mode)) return EINVAL;
  fd = openat(parent.fd, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EINVAL;
    close(fd);
    fd = -1;
    return e;
  }
  return 0;
}

int read_whole(int fd, std::vector<unsigned char>& data) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (data.capacity() < size_t(st.st_size)) {
    // Fresh room for a large file in large pages: far fewer faults to fill.
    std::vector<unsigned char>().swap(data);
    // The swap above freed the old buffer, so reserve has no stale bytes to copy. The advice must
    // come before resize, which touches the pages by zeroing them.
    data.reserve(size_t(st.st_size));
    advise_huge_pages(data.data(), data.capacity());
  }
  data.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    // Reads at explicit offsets, so the descriptor's own file position is neither used nor moved.
    ssize_t n = pread(fd, data.data() + done, data.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shorter than it was a moment ago
    done += size_t(n);
  }
  return 0;
}

int write_whole(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take only part of the data; the loop goes on with the rest.
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    size -= size_t(n);
  }
  return 0;
}

int list_folder(int folder, std::vector<std::string>& names) {
  names.clear();
  // Opening "." anew gives the listing its own read position, which a duplicate would share with
  // `folder`, and closedir closes only this descriptor.
  int d = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return errno;
  DIR* dir = fdopendir(d);
  if (!dir) {
    int e = errno;
    close(d);
    return e;
  }
  // readdir returns null both at the end and on an error; only errno, cleared before each call,
  // tells them apart.
  errno = 0;
  while (dirent* ent = readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0)
      names.emplace_back(ent->d_name);
    errno = 0;
  }
  int e = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  return e;
}

int remove_tree_at(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    folder_fd sub;
    if (int e = open_step(folder, name, sub)) return e;
    // All names are read before the first removal, so the listing is not disturbed by it. The
    // first failure ends the work with the rest left in place.
    std::vector<std::string> names;
    if (int e = list_folder(sub.fd, names)) return e;
    for (const std::string& n : names)
      if (int e = remove_tree_at(sub.fd, n)) return e;
    if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

int cached_folder(folder_cache& cache, const std::string& relative, int& fd) {
  if (relative.empty()) {
    fd = cache.root;
    return 0;
  }
  auto it = cache.open.find(relative);
  if (it != cache.open.end()) {
    fd = it->second.fd;
    return 0;
  }
  const size_t slash = relative.rfind('/');
  int parent = -1;
  // Recurses towards the root until a cached folder is met: "a/b/c" may open and store "a", then
  // "a/b", then itself.
  if (int e =
          cached_folder(cache, slash == std::string::npos ? "" : relative.substr(0, slash), parent))
    return e;
  folder_fd opened;
  // Without a slash, npos + 1 wraps to 0 and the whole of `relative` is the name.
  if (int e = open_step(parent, relative.substr(slash + 1), opened)) return e;
  // The parent, used already, may close with the rest.
  if (cache.open.size() >= folder_cache::most_open) cache.open.clear();
  fd = opened.fd;
  cache.open.emplace(relative, std::move(opened));
  return 0;
}

void forget_below(folder_cache& cache, const std::string& relative) {
  // Erased apart from its contents, because names such as "a.b" sort between "a" and "a/". From
  // "a/" on, the entries below "a" are contiguous.
  cache.open.erase(relative);
  const std::string below = relative + "/";
  for (auto it = cache.open.lower_bound(below);
       it != cache.open.end() && it->first.compare(0, below.size(), below) == 0;)
    it = cache.open.erase(it);
}

int cached_parent(folder_cache& cache, const std::string& relative, int& parent,
                  std::string& last) {
  const size_t slash = relative.rfind('/');
  last = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return EINVAL;
  return cached_folder(cache, slash == std::string::npos ? "" : relative.substr(0, slash), parent);
}

int sync_folder_beneath(int root, const std::string& relative) {
  folder_fd f;
  int e = open_folder_beneath(root, relative, f);
  // A folder that is gone has no entries left to make durable.
  if (e == ENOENT) return 0;
  if (e) return e;
  return fsync(f.fd) == 0 ? 0 : errno;
}
