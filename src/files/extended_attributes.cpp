#include "files/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/seams.h"

namespace {

constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";

bool carried(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, access_acl) == 0 ||
         std::strcmp(name, default_acl) == 0;
}

bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

// The names of `fd`'s attributes, NUL-separated; the list may grow between
// asking its size and reading it.
int list_names(int fd, std::vector<char>& names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno;
    names.resize(size_t(size));
    if (size == 0) return 0;
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(size_t(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// ENODATA: the attribute went meanwhile.
int read_value(int fd, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value.resize(size_t(size));
    if (size == 0) return 0;
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(size_t(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

bool has_attribute(const std::vector<char>& names, const char* name) {
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
    if (std::strcmp(names.data() + at, name) == 0) return true;
  return false;
}

}  // namespace

int carry_extended_attributes(int from, int to) {
  std::vector<char> names;
  if (int e = list_names(from, names)) return unsupported(e) ? 0 : e;
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (!carried(name)) continue;
    if (int e = read_value(from, name, value)) {
      if (e == ENODATA) continue;
      return e;
    }
    if (seam_fsetxattr(to, name, value.data(), value.size(), 0) != 0) return errno;
  }
  // A folder's default ACL is inherited by the new file as its access ACL;
  // it keeps the old file's permissions only where the old file had one.
  std::vector<char> inherited;
  if (int e = list_names(to, inherited)) return unsupported(e) ? 0 : e;
  for (const char* acl : {access_acl, default_acl})
    if (has_attribute(inherited, acl) && !has_attribute(names, acl) && fremovexattr(to, acl) != 0 &&
        errno != ENODATA)
      return errno;
  return 0;
}
