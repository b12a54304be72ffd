/*
 * Reads a link's target and sets an object's mode and time relative to an open folder descriptor,
 * handing failures back as errno values.
 */
#include "tree/tree_objects.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int read_link_at(int parent, const std::string& name, std::string& target) {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = readlinkat(parent, name.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    // A full buffer may hold a cut target, so only a shorter read is taken; 4096 bytes read into
    // 4096 double the buffer to 8192.
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      target = buf;
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

time_stamp mtime_of(const struct stat& st) {
  return {int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
}

int set_attrs(int parent, const std::string& name, node_kind kind, uint32_t mode,
              const time_stamp& t) {
  if (kind != node_kind::link && fchmodat(parent, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    // Without the flag's support the object must be checked to be no link first.
    struct stat st;
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (fchmodat(parent, name.c_str(), mode, 0) != 0) return errno;
  }
  // UTIME_OMIT leaves the access time as it stands, so only the modification time changes.
  file_time ts[2] = {{0, UTIME_OMIT}, {time_t(t.sec), long(t.nsec)}};
  if (utimensat(parent, name.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}
