/*
 * Builds the new content in a temporary file and renames it over the target, so that the name
 * leads to either the old content or the complete new one. fill writes and syncs content and
 * attributes before the rename, and still_target compares the target's stamp just ahead of it.
 * signals_held then lasts through the folder sync, until the function returns.
 */
#include "files/replace_at.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/seams.h"
#include "base/signals.h"
#include "files/beneath.h"
#include "files/extended_attributes.h"

namespace {

struct signals_held {
  sigset_t before;
  bool keep = false;  // the handled signals stay blocked at the end
  signals_held() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : handled_signals) sigaddset(&block, sig);
    sigaddset(&block, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &block, &before);
  }
  ~signals_held() {
    // Adding the signals to the saved mask makes the restore below leave them blocked.
    if (keep)
      for (int sig : handled_signals) sigaddset(&before, sig);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
};

// Returns 0 or an errno value; lost is set only when the extended attributes fail, so that the
// caller can report that case apart.
int fill(int fd, const replace_at_request& r, const uint8_t* data, size_t size, bool& lost) {
  if (int e = write_whole(fd, data, size)) return e;
  if (r.extended_from >= 0)
    if (int e = carry_extended_attributes(r.extended_from, fd)) return lost = true, e;
  if (fchmod(fd, r.mode & 07777) != 0) return errno;
  // EPERM is tolerated: a run without the privilege to change the owner still replaces the file.
  if (r.set_owner && fchown(fd, r.uid, r.gid) != 0 && errno != EPERM) return errno;
  if (seam_fsync(fd) != 0) return errno;
  return 0;
}

bool still_target(const replace_at_request& r) {
  struct stat st;
  return fstatat(r.folder, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         stamp_from(st) == r.expected;
}

}  // namespace

replace_status replace_file_at(const replace_at_request& r, const uint8_t* data, size_t size,
                               int& error) {
  error = 0;
  remove_stale_temporaries_at(r.folder, r.name, quorin_hidden);
  int fd = openat(r.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string temp;
  if (fd < 0) {
    // No unnamed files here: a hidden name from the start.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
      temp = hidden_name(r.name, quorin_hidden, unsigned(tries), r.folder);
      fd = openat(r.folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      error = errno;
      return replace_status::failed;
    }
  }
  // Takes the error as an argument because close and unlinkat may change errno. An unnamed file
  // vanishes when closed; only a named one needs unlinking.
  auto give_up = [&](int e) {
    close(fd);
    if (!temp.empty()) unlinkat(r.folder, temp.c_str(), 0);
    error = e;
    return replace_status::failed;
  };
  bool lost = false;
  if (int e = fill(fd, r, data, size, lost)) {
    give_up(e);
    return lost ? replace_status::attributes_lost : replace_status::failed;
  }
  signals_held held;
  if (temp.empty()) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // linkat refuses an existing name, so EEXIST moves on to the next candidate; any other error
    // ends the attempt.
    for (int tries = 0; temp.empty() && tries < 100; ++tries) {
      std::string candidate = hidden_name(r.name, quorin_hidden, unsigned(tries), r.folder);
      if (linkat(AT_FDCWD, proc, r.folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temp = candidate;
      else if (errno != EEXIST)
        return give_up(errno);
    }
    if (temp.empty()) return give_up(EEXIST);
  }
  close(fd);
  if (!still_target(r)) {
    unlinkat(r.folder, temp.c_str(), 0);
    return replace_status::name_changed;
  }
  if (renameat(r.folder, temp.c_str(), r.folder, r.name.c_str()) != 0) {
    error = errno;
    unlinkat(r.folder, temp.c_str(), 0);
    return replace_status::failed;
  }
  // Set only after the rename succeeded; the earlier returns restore the mask as it was.
  held.keep = r.hold_signals_when_done;
  // Some file systems cannot sync a folder at all; that is no failure.
  if (seam_fsync(r.folder) != 0 && errno != EINVAL && errno != ENOTSUP) {
    // The rename has already happened, so the new content is in place and no temporary name is
    // left to remove.
    error = errno;
    return replace_status::not_durable;
  }
  return replace_status::ok;
}
