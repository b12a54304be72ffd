#include "files/atomic_write.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/seams.h"
#include "base/signals.h"
#include "files/path_parts.h"

namespace {

// The named temporary file, for the signal handler; empty while there is none.
char pending_temp[PATH_MAX];
constexpr int handled_count = int(std::size(handled_signals));

void remove_and_reraise(int sig) {
  if (pending_temp[0]) unlink(pending_temp);
  end_by_signal(sig);
}

// The actions that were in force, put back afterwards; a signal that was
// ignored (as nohup ignores SIGHUP) stays ignored.
struct saved_actions {
  struct sigaction handled_before[handled_count];
  struct sigaction file_size_before;
};

void install_handlers(saved_actions& saved) {
  struct sigaction sa = {};
  sa.sa_handler = remove_and_reraise;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < handled_count; ++i) {
    sigaction(handled_signals[i], nullptr, &saved.handled_before[i]);
    if (saved.handled_before[i].sa_handler != SIG_IGN) sigaction(handled_signals[i], &sa, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &saved.file_size_before);
}

void restore_handlers(const saved_actions& saved) {
  for (int i = 0; i < handled_count; ++i)
    sigaction(handled_signals[i], &saved.handled_before[i], nullptr);
  sigaction(SIGXFSZ, &saved.file_size_before, nullptr);
}

// Blocks the handled signals while a name is made or given up, so that the
// handler always knows the file it has to remove.
struct signal_block {
  sigset_t old_mask;
  bool keep = false;  // the handled signals stay blocked at the end
  signal_block() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : handled_signals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
  }
  ~signal_block() {
    if (keep)
      for (int sig : handled_signals) sigaddset(&old_mask, sig);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  }
};

// Makes the rename itself durable.
void sync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool fail(int& error) {
  error = errno;
  return false;
}

// Writes, flushes, sets owner and permission bits and syncs; closes `fd`.
bool fill(int fd, const replace_request& request, const uint8_t* data, size_t size, int& error) {
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    error = errno;
    close(fd);
    return false;
  }
  bool ok = true;
  const size_t chunk = 1 << 20;
  for (size_t done = 0; ok && done < size;) {
    size_t n = size - done < chunk ? size - done : chunk;
    errno = 0;
    if (seam_fwrite(data + done, 1, n, f) != n) ok = fail(error);
    done += n;
  }
  errno = 0;
  if (ok && (std::fflush(f) != 0 || seam_ferror(f))) ok = fail(error);
  // The owner first: changing it clears set-user-ID and set-group-ID bits.
  if (ok && request.set_owner && fchown(fileno(f), request.uid, request.gid) != 0)
    (void)!fchown(fileno(f), uid_t(-1), request.gid);
  if (ok && fchmod(fileno(f), request.mode & 07777) != 0) ok = fail(error);
  if (ok && fsync(fileno(f)) != 0) ok = fail(error);
  errno = 0;
  if (seam_fclose(f) != 0 && ok) ok = fail(error);
  if (!ok && error == 0) error = EIO;
  return ok;
}

// Under the signal block: the target must still be the file the caller
// read, else it is left alone.
bool target_is_expected(const replace_request& request) {
  if (!request.expect_file) return true;
  struct stat st;
  return lstat(request.target, &st) == 0 && st.st_dev == request.dev && st.st_ino == request.ino;
}

replace_status rename_into_place(const replace_request& request, const std::string& temp,
                                 int& error) {
  replace_status status = replace_status::done;
  {
    signal_block block;
    if (!target_is_expected(request))
      status = replace_status::target_changed;
    else if (rename(temp.c_str(), request.target) != 0)
      status = replace_status::failed, error = errno;
    if (status != replace_status::done) unlink(temp.c_str());
    pending_temp[0] = 0;
    block.keep = status == replace_status::done && request.hold_signals_when_done;
  }
  if (status == replace_status::done) sync_folder(folder_of(request.target));
  return status;
}

// A hidden name beside the target that does not exist yet.
std::string hidden_name(const std::string& target, unsigned attempt) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".quorin-%ld-%u", long(getpid()), attempt);
  return folder_of(target) + "/." + base_of(target) + suffix;
}

bool remember(const std::string& temp) {
  if (temp.size() >= sizeof pending_temp) return false;
  std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
  return true;
}

// Gives the complete O_TMPFILE file a hidden name; false when the system
// cannot link it (no /proc), errno set.
bool link_tmpfile(int fd, const std::string& target, std::string& temp) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp = hidden_name(target, attempt);
    signal_block block;
    if (!remember(temp)) return errno = ENAMETOOLONG, false;
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    const int e = errno;
    pending_temp[0] = 0;
    errno = e;
    if (e != EEXIST) return false;
  }
  return false;
}

replace_status replace_through_tmpfile(int fd, const replace_request& request, const uint8_t* data,
                                       size_t size, int& error) {
  const int keep = dup(fd);  // the file stays open after fill closes its stream
  if (keep < 0 || !fill(fd, request, data, size, error)) {
    if (keep < 0) error = errno, close(fd);
    if (keep >= 0) close(keep);
    return replace_status::failed;
  }
  std::string temp;
  const bool linked = link_tmpfile(keep, request.target, temp);
  error = linked ? 0 : errno;
  close(keep);
  if (!linked) return replace_status::failed;
  return rename_into_place(request, temp, error);
}

replace_status replace_through_named_file(const replace_request& request, const uint8_t* data,
                                          size_t size, int& error) {
  std::string temp = folder_of(request.target) + "/." + base_of(request.target) + ".quorin-XXXXXX";
  int fd;
  {
    signal_block block;
    if (temp.size() >= sizeof pending_temp) return error = ENAMETOOLONG, replace_status::failed;
    fd = mkstemp(temp.data());
    if (fd < 0) return error = errno, replace_status::failed;
    remember(temp);
  }
  if (!fill(fd, request, data, size, error)) {
    signal_block block;
    unlink(temp.c_str());
    pending_temp[0] = 0;
    return replace_status::failed;
  }
  return rename_into_place(request, temp, error);
}

}  // namespace

replace_status replace_file_through_name(const replace_request& request, const uint8_t* data,
                                         size_t size, int& error) {
  error = 0;
  saved_actions saved;
  install_handlers(saved);
  replace_status status = replace_through_named_file(request, data, size, error);
  restore_handlers(saved);
  return status;
}

replace_status replace_file(const replace_request& request, const uint8_t* data, size_t size,
                            int& error) {
  error = 0;
  saved_actions saved;
  install_handlers(saved);

  replace_status status;
  const std::string folder = folder_of(request.target);
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool no_tmpfile = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  if (fd >= 0) {
    status = replace_through_tmpfile(fd, request, data, size, error);
    // Without /proc the file cannot be given a name: written once more.
    if (status == replace_status::failed && error == ENOENT)
      status = replace_through_named_file(request, data, size, error);
  } else if (no_tmpfile) {
    status = replace_through_named_file(request, data, size, error);
  } else {
    error = errno;
    status = replace_status::failed;
  }

  restore_handlers(saved);
  return status;
}
