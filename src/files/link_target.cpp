/*
 * Follows a chain of symbolic links one readlink at a time, keeping the path reached so far in
 * target.
 */
#include "files/link_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool link_target(const std::string& name, std::string& target) {
  target = name;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char to[PATH_MAX];
    ssize_t n = readlink(target.c_str(), to, sizeof to - 1);
    if (n < 0) return false;
    std::string next(to, size_t(n));
    // A relative link counts from the link's own folder: a/b pointing to c gives a/c.
    if (next[0] != '/') {
      size_t slash = target.rfind('/');
      if (slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    }
    target = next;
  }
  errno = ELOOP;
  return false;
}
