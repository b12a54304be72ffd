#include "files/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "files/path_parts.h"

namespace {

// ".NAME.morlaxen-" and six characters, in the target's folder.
std::string hidden_prefix(const std::string& target) {
  std::string prefix(1, '.');
  prefix += base_of(target);
  prefix += ".morlaxen-";
  return prefix;
}

std::string hidden_pattern(const std::string& target) {
  return folder_of(target) + "/" + hidden_prefix(target) + "XXXXXX";
}

// A hidden name not in use yet, filled in from the pattern's last six places.
std::string hidden_candidate(const std::string& target, unsigned attempt) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  unsigned long long x = (unsigned long long)std::chrono::nanoseconds(now).count() * 2654435761ull +
                         (unsigned long long)getpid() * 40503ull + attempt * 97ull;
  std::string name = hidden_pattern(target);
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    name[i] = digits[x % 36];
    x /= 36;
  }
  return name;
}

// Gives the unnamed temporary file a hidden name beside the target.
bool link_hidden(replacement& r) {
  const std::string proc = "/proc/self/fd/" + std::to_string(r.fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = hidden_candidate(r.target, attempt);
    int rc = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = linkat(r.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      r.hidden = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool sync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder at all; that is no failure.
  bool ok = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  close(fd);
  return ok;
}

void close_file(replacement& r) {
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
  r.hidden.clear();
}

}  // namespace

std::string replacement_target(const char* name) {
  char* real = realpath(name, nullptr);
  if (!real) return name;
  std::string t = real;
  std::free(real);
  return t;
}

void remove_stale_temporaries(const std::string& target) {
  const std::string folder = folder_of(target);
  const std::string prefix = hidden_prefix(target);
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlink(path.c_str());
  }
  closedir(d);
}

bool begin_replacement(replacement& r, const std::string& target, int like_fd) {
  struct stat like;
  if (fstat(like_fd, &like) != 0) return false;
  r.target = target;
  r.hidden.clear();
  r.fd = open(folder_of(r.target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (r.fd < 0) {
    std::string pattern = hidden_pattern(r.target);
    r.fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (r.fd < 0) return false;
    r.hidden = pattern;
  }
  // The owner first, since changing it may clear set-id bits. A process may
  // not give a file away; then it keeps at least the group where it can.
  if (like.st_uid != geteuid() || like.st_gid != getegid())
    if (fchown(r.fd, like.st_uid, like.st_gid) != 0) (void)!fchown(r.fd, uid_t(-1), like.st_gid);
  if (fchmod(r.fd, like.st_mode & 07777) != 0) {
    discard_replacement(r);
    return false;
  }
  return true;
}

FILE* replacement_stream(const replacement& r, const char* mode) {
  if (r.fd < 0) return nullptr;
  int fd = dup(r.fd);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

void start_writeback(const replacement& r) {
  if (r.fd < 0) return;
  const int fd = dup(r.fd);
  if (fd < 0) return;
  try {
    start_quiet_thread([fd] {
      (void)fdatasync(fd);
      close(fd);
    }).detach();
  } catch (const std::system_error&) {
    close(fd);
  }
}

replace_status commit_replacement(replacement& r, const file_stamp& expected) {
  file_stamp now;
  if (!stamp_of_name(r.target.c_str(), now) || !(now == expected))
    return replace_status::name_changed;
  // An unnamed file needs a name before it can be renamed over the target.
  // Between the two no signal that can wait ends the process, so that only
  // kill -9 can leave the hidden name behind (for the next run to remove).
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  bool linked = !r.hidden.empty() || link_hidden(r);
  bool renamed = linked && rename(r.hidden.c_str(), r.target.c_str()) == 0;
  if (renamed) r.hidden.clear();  // the name is the target's now
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!renamed) return replace_status::failed;
  close_file(r);
  return sync_folder(folder_of(r.target)) ? replace_status::ok : replace_status::not_durable;
}

void discard_replacement(replacement& r) {
  if (r.fd < 0) return;
  if (!r.hidden.empty() && names_open_file(r.hidden.c_str(), r.fd)) unlink(r.hidden.c_str());
  close_file(r);
}
