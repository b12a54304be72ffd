/*
 * Writes new content to a hidden temporary file beside the target and renames it into place. The
 * handler shares `pending_temp` with write_atomically, which changes it only while the handled
 * signals are blocked. Handlers belong to the whole process and go back to the default action at
 * the end, so only one write can run at a time.
 */
#include "quorin/atomic_write.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run_state/seams.h"

// The temporary file being written, for the signal handler; empty when none.
static char pending_temp[PATH_MAX];
static const int handled[] = {SIGINT, SIGTERM, SIGHUP};

static void remove_and_reraise(int sig) {
  if (pending_temp[0]) unlink(pending_temp);
  // With the default action back, the raised signal ends the process as that signal, so the parent
  // sees the real cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

static void set_handlers(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : handled) sigaction(sig, &sa, nullptr);
}

// "a/b.bin" gives "a", "/b.bin" gives "/" and "b.bin" gives ".".
static std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

static std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the rename itself durable.
static void sync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

static bool write_all(FILE* f, const uint8_t* data, size_t size) {
  const size_t chunk = 1 << 20;
  for (size_t done = 0; done < size;) {
    size_t n = size - done < chunk ? size - done : chunk;
    if (seam_fwrite(data + done, 1, n, f) != n) return false;
    done += n;
  }
  return true;
}

bool write_atomically(const char* target, const uint8_t* data, size_t size, mode_t mode) {
  const std::string folder = folder_of(target);
  std::string temp = folder + "/." + base_of(target) + ".quorin-XXXXXX";
  // Leaves room for the terminating zero that the memcpy below copies too.
  if (temp.size() >= sizeof pending_temp) return false;

  // Block the signals while the name is being made, so that the handler
  // always knows the file it has to remove.
  sigset_t block, old_mask;
  sigemptyset(&block);
  for (int sig : handled) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old_mask);
  set_handlers(remove_and_reraise);
  int fd = mkstemp(temp.data());
  if (fd >= 0) std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (fd < 0) {
    set_handlers(SIG_DFL);
    return false;
  }

  FILE* f = fdopen(fd, "wb");
  bool ok = f != nullptr;
  if (!f) close(fd);
  if (ok) ok = write_all(f, data, size);
  if (ok) ok = std::fflush(f) == 0 && !seam_ferror(f);
  // mkstemp creates the file for its owner alone, so the mode is set here; the mask drops the file
  // type bits of a st_mode.
  if (ok) ok = fchmod(fileno(f), mode & 07777) == 0;
  // Synced before the rename, or a crash could leave the name on incomplete content.
  if (ok) ok = fsync(fileno(f)) == 0;
  // Closed after a failure too; an error on closing counts as a failed write.
  if (f) ok = (seam_fclose(f) == 0) && ok;

  sigprocmask(SIG_BLOCK, &block, &old_mask);
  if (ok) ok = rename(temp.c_str(), target) == 0;
  if (!ok) unlink(temp.c_str());
  pending_temp[0] = 0;
  set_handlers(SIG_DFL);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (ok) sync_folder(folder);
  return ok;
}
