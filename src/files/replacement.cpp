#include "files/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "base/seams.h"
#include "base/signals.h"
#include "files/extended_attributes.h"
#include "files/path_parts.h"

namespace {

// The longest suffix of each form: six characters, or a process number of
// up to seven digits (Linux's largest is 4194304), a dash and a count below
// 100. The visible part of a name is cut to leave room for the longest, so
// that it does not depend on the process that makes it.
constexpr size_t random_suffix = 6;
constexpr size_t process_suffix = 7 + 1 + 2;
constexpr unsigned attempts = 100;

size_t suffix_room(const hidden_form& form) {
  return form.by_process ? process_suffix : random_suffix;
}

size_t longest_name_at(int folder) {
  long n = fpathconf(folder, _PC_NAME_MAX);
  return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

// FNV-1a: keeps two long names that share their first bytes apart.
uint32_t name_hash(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// The part of the last name that a hidden name shows: all of it when it
// fits, else its first bytes (not cutting a UTF-8 character) and "~" with
// the hash of the whole name.
std::string visible_part(const std::string& base, size_t room) {
  if (base.size() <= room) return base;
  constexpr size_t hash_part = 1 + 8;
  size_t cut = room > hash_part ? room - hash_part : 0;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  static const char hex[] = "0123456789abcdef";
  std::string out = base.substr(0, cut) + "~";
  const uint32_t h = name_hash(base);
  for (int shift = 28; shift >= 0; shift -= 4) out += hex[(h >> shift) & 15];
  return out;
}

// ".NAME.TAG-", NAME shortened where the whole would pass the longest name.
std::string prefix_for(const std::string& base, const hidden_form& form, size_t longest) {
  const std::string tail = std::string(".") + form.tag + "-";
  const size_t fixed = 1 + tail.size() + suffix_room(form);
  const size_t room = longest > fixed ? longest - fixed : 1;
  std::string prefix(1, '.');
  prefix += visible_part(base, room);
  prefix += tail;
  return prefix;
}

std::string suffix_for(const hidden_form& form, unsigned attempt);

std::string random_chars(unsigned attempt) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  unsigned long long x = (unsigned long long)std::chrono::nanoseconds(now).count() * 2654435761ull +
                         (unsigned long long)getpid() * 40503ull + attempt * 97ull;
  std::string s(random_suffix, 'a');
  for (char& c : s) {
    c = digits[x % 36];
    x /= 36;
  }
  return s;
}

std::string suffix_for(const hidden_form& form, unsigned attempt) {
  if (form.by_process) return std::to_string(long(getpid())) + "-" + std::to_string(attempt);
  return random_chars(attempt);
}

// A hidden name for the attempt-th try, in the target's folder.
std::string hidden_candidate(const replacement& r, unsigned attempt) {
  return prefix_for(r.name, r.form, longest_name_at(r.folder)) + suffix_for(r.form, attempt);
}

bool all_digits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The process number of a suffix "PID-N", or -1.
long process_of(const std::string& suffix) {
  const size_t dash = suffix.find('-');
  if (dash == std::string::npos || dash > 7 || !all_digits(suffix, 0, dash) ||
      !all_digits(suffix, dash + 1, suffix.size()) || suffix.size() - dash - 1 > 2)
    return -1;
  return std::atol(suffix.substr(0, dash).c_str());
}

// The named temporary file of the replacement under way and its folder, for
// a signal handler; empty while there is none. Set and cleared with the
// handled signals blocked.
char pending_temp[PATH_MAX];
int pending_folder = -1;

struct handled_block {
  sigset_t old_mask;
  handled_block() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : handled_signals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
  }
  ~handled_block() { sigprocmask(SIG_SETMASK, &old_mask, nullptr); }
};

void remember(int folder, const std::string& name) {
  pending_folder = folder;
  if (name.size() < sizeof pending_temp)
    std::memcpy(pending_temp, name.c_str(), name.size() + 1);
  else
    pending_temp[0] = 0;
}

// Gives the unnamed temporary file a hidden name beside the target; the
// caller blocks the signals.
bool link_hidden(replacement& r) {
  const std::string proc = "/proc/self/fd/" + std::to_string(r.fd);
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::string name = hidden_candidate(r, attempt);
    int rc = linkat(AT_FDCWD, proc.c_str(), r.folder, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = linkat(r.fd, "", r.folder, name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      r.hidden = name;
      remember(r.folder, name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A hidden file made at once, for file systems without O_TMPFILE.
int open_hidden(replacement& r) {
  handled_block block;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::string name = hidden_candidate(r, attempt);
    if (name.size() >= sizeof pending_temp) return errno = ENAMETOOLONG, -1;
    int fd =
        openat(r.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      r.hidden = name;
      remember(r.folder, name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return errno = EEXIST, -1;
}

// Some file systems cannot sync a folder at all; that is no failure. The
// folder is opened anew for it: the descriptor held may be O_PATH.
bool sync_folder(int folder, int& error) {
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error = errno, false;
  bool ok = seam_fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  if (!ok) error = errno;
  close(fd);
  return ok;
}

void close_file(replacement& r) {
  if (r.fd >= 0) close(r.fd);
  if (r.folder >= 0) close(r.folder);
  r.fd = -1;
  r.folder = -1;
  r.hidden.clear();
}

// Whether `name` in `folder` is the file open on `fd`.
bool names_file_at(int folder, const std::string& name, int fd) {
  struct stat a, b;
  return fstatat(folder, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fail(replacement& r) {
  r.error = errno;
  return false;
}

bool target_is_expected(const replacement& r, const target_check& check) {
  if (!check.check) return true;
  struct stat st;
  if (fstatat(r.folder, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const file_stamp now = stamp_from(st);
  if (check.contents) return now == check.expected;
  return now.device == check.expected.device && now.inode == check.expected.inode;
}

}  // namespace

std::string replacement_target(const char* name) {
  char* real = realpath(name, nullptr);
  if (!real) return name;
  std::string t = real;
  std::free(real);
  return t;
}

namespace {

// Whether the suffix after a prefix of `form` marks a stale file.
bool stale_suffix(const std::string& suffix, const hidden_form& form) {
  if (!form.by_process) return suffix.size() == random_suffix;
  const long pid = process_of(suffix);
  // Only a process that is gone left it; a live one may still rename it.
  return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

void remove_if_mine(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == geteuid())
    unlinkat(folder, name.c_str(), 0);
}

}  // namespace

void remove_stale_temporaries_at(int folder, const std::string& name, const hidden_form& form) {
  const std::string prefix = prefix_for(name, form, longest_name_at(folder));
  const int listed = dup(folder);
  DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!d) {
    if (listed >= 0) close(listed);
    return;
  }
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (stale_suffix(entry.substr(prefix.size()), form)) remove_if_mine(folder, entry);
  }
  closedir(d);
}

void remove_stale_temporaries(const std::string& target, const hidden_form& form) {
  const int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  remove_stale_temporaries_at(folder, base_of(target), form);
  close(folder);
}

bool remove_if_stale(int folder, const std::string& name) {
  const std::string tag = std::string(".") + quorin_hidden.tag + "-";
  const size_t at = name.rfind(tag);
  if (!is_temporary_name(name) || at == std::string::npos) return false;
  if (!stale_suffix(name.substr(at + tag.size()), quorin_hidden)) return false;
  remove_if_mine(folder, name);
  return true;
}

std::string hidden_name(const std::string& name, const hidden_form& form, unsigned attempt,
                        int folder) {
  return prefix_for(name, form, longest_name_at(folder)) + suffix_for(form, attempt);
}

bool is_temporary_name(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) return false;
  const std::string tail = name.substr(dot + 1);
  const std::string morlaxen_tag = std::string(morlaxen_hidden.tag) + "-";
  const std::string quorin_tag = std::string(quorin_hidden.tag) + "-";
  if (tail.compare(0, morlaxen_tag.size(), morlaxen_tag) == 0) {
    if (tail.size() != morlaxen_tag.size() + random_suffix) return false;
    for (size_t i = morlaxen_tag.size(); i < tail.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    return true;
  }
  return tail.compare(0, quorin_tag.size(), quorin_tag) == 0 &&
         process_of(tail.substr(quorin_tag.size())) > 0;
}

bool begin_replacement_at(replacement& r, int folder, const std::string& name,
                          const hidden_form& form, bool named) {
  r.hidden.clear();
  r.name = name;
  r.form = form;
  r.error = 0;
  r.attributes_lost = false;
  r.fd = -1;
  r.folder = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (r.folder < 0) return fail(r);
  r.fd = named ? -1 : openat(r.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (r.fd < 0) r.fd = open_hidden(r);
  if (r.fd >= 0) return true;
  fail(r);
  close(r.folder);
  r.folder = -1;
  return false;
}

bool begin_replacement(replacement& r, const std::string& target, const hidden_form& form,
                       bool named) {
  r.target = target;
  // O_PATH: a folder that may be written but not listed takes the new file.
  const int folder = open(folder_of(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    r.fd = -1;
    r.attributes_lost = false;
    return fail(r);
  }
  const bool ok = begin_replacement_at(r, folder, base_of(target), form, named);
  close(folder);
  return ok;
}

bool set_attributes(replacement& r, const new_file_attributes& a) {
  if (a.extended_from >= 0)
    if (int e = carry_extended_attributes(a.extended_from, r.fd)) {
      r.error = e;
      r.attributes_lost = true;
      return false;
    }
  struct stat now;
  if (fstat(r.fd, &now) != 0) return fail(r);
  if (a.set_owner && (now.st_uid != a.uid || now.st_gid != a.gid))
    if (fchown(r.fd, a.uid, a.gid) != 0) (void)!fchown(r.fd, uid_t(-1), a.gid);
  return fchmod(r.fd, a.mode & 07777) == 0 || fail(r);
}

bool begin_replacement(replacement& r, const std::string& target, int like_fd) {
  struct stat like;
  if (fstat(like_fd, &like) != 0) return fail(r);
  if (!begin_replacement(r, target, morlaxen_hidden)) return false;
  const new_file_attributes a = {.mode = like.st_mode,
                                 .set_owner = true,
                                 .uid = like.st_uid,
                                 .gid = like.st_gid,
                                 .extended_from = like_fd};
  if (set_attributes(r, a)) return true;
  const int error = r.error;
  discard_replacement(r);
  r.error = error;
  return false;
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

replace_status commit_replacement(replacement& r, const target_check& check) {
  // An unnamed file needs a name before it can be renamed over the target.
  // Between the two no signal that can wait ends the process, so that only
  // kill -9 can leave the hidden name behind (for the next run to remove).
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  replace_status status = replace_status::ok;
  if (!target_is_expected(r, check)) {
    status = replace_status::name_changed;
  } else if ((r.hidden.empty() && !link_hidden(r)) ||
             renameat(r.folder, r.hidden.c_str(), r.folder, r.name.c_str()) != 0) {
    r.error = errno;
    status = replace_status::failed;
  } else {
    r.hidden.clear();  // the name is the target's now
    pending_temp[0] = 0;
    if (r.hold_signals_when_done)
      for (int sig : handled_signals) sigaddset(&before, sig);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (status != replace_status::ok) return status;
  const bool synced = sync_folder(r.folder, r.error);
  close_file(r);
  return synced ? replace_status::ok : replace_status::not_durable;
}

void discard_replacement(replacement& r) {
  if (r.fd < 0) return;
  {
    handled_block block;
    if (!r.hidden.empty() && names_file_at(r.folder, r.hidden, r.fd))
      unlinkat(r.folder, r.hidden.c_str(), 0);
    pending_temp[0] = 0;
  }
  close_file(r);
}

namespace {

constexpr int handled_count = int(std::size(handled_signals));

void remove_and_reraise(int sig) {
  if (pending_temp[0]) unlinkat(pending_folder, pending_temp, 0);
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

// Writes and flushes the whole content through a stream of its own.
bool write_all(replacement& r, const uint8_t* data, size_t size) {
  FILE* f = replacement_stream(r, "wb");
  if (!f) return fail(r);
  bool ok = true;
  const size_t chunk = 1 << 20;
  for (size_t done = 0; ok && done < size;) {
    size_t n = size - done < chunk ? size - done : chunk;
    errno = 0;
    if (seam_fwrite(data + done, 1, n, f) != n) ok = fail(r);
    done += n;
  }
  errno = 0;
  if (ok && (std::fflush(f) != 0 || seam_ferror(f))) ok = fail(r);
  errno = 0;
  if (seam_fclose(f) != 0 && ok) ok = fail(r);
  return ok;
}

replace_status replace_once(const replace_request& request, bool named, const uint8_t* data,
                            size_t size, int& error) {
  replacement r;
  r.hold_signals_when_done = request.hold_signals_when_done;
  const bool begun =
      request.folder >= 0
          ? begin_replacement_at(r, request.folder, request.name, request.form, named)
          : begin_replacement(r, request.target, request.form, named);
  if (!begun) {
    error = r.error;
    return replace_status::failed;
  }
  replace_status status = replace_status::failed;
  if (write_all(r, data, size) && set_attributes(r, request.attributes) &&
      (seam_fsync(r.fd) == 0 || fail(r)))
    status = commit_replacement(r, request.check);
  else if (r.attributes_lost)
    status = replace_status::attributes_lost;
  error = status == replace_status::ok ? 0 : r.error;
  if (status == replace_status::failed && error == 0) error = EIO;
  if (status != replace_status::ok && status != replace_status::not_durable) discard_replacement(r);
  return status;
}

}  // namespace

replace_status replace_file(const replace_request& request, const uint8_t* data, size_t size,
                            int& error) {
  error = 0;
  saved_actions saved;
  install_handlers(saved);
  if (request.folder >= 0)
    remove_stale_temporaries_at(request.folder, request.name, request.form);
  else
    remove_stale_temporaries(request.target, request.form);
  replace_status status = replace_once(request, request.named, data, size, error);
  // Without /proc an unnamed file cannot be given a name: written once more.
  if (status == replace_status::failed && error == ENOENT && !request.named)
    status = replace_once(request, true, data, size, error);
  restore_handlers(saved);
  return status;
}
