#include "tree/journal_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "files/beneath.h"
#include "patchfile/crc.h"
#include "tree/tree_objects.h"

namespace {

// Whether what `st` shows at `last` in `parent` is what step `s` verified:
// the same file (or link), or one of the verified content (target); a
// placed file's own new content counts too (`staged_file`: the stage holds
// a file, whose content is new_size and new_crc).
bool holds_verified(int parent, const std::string& last, const struct stat& st,
                    const journal_step& s, bool staged_file) {
  const bool same_object = uint64_t(st.st_dev) == s.dev && uint64_t(st.st_ino) == s.ino;
  if (s.kind == node_kind::link) {
    if (!S_ISLNK(st.st_mode)) return false;
    if (same_object) return true;
    std::string target;
    return s.knows_content && read_link_at(parent, last, target) == 0 && target == s.target;
  }
  if (!S_ISREG(st.st_mode)) return false;
  const bool was_file = s.kind == node_kind::file;
  if (was_file && same_object && uint64_t(st.st_size) == s.size && mtime_of(st) == s.mtime)
    return true;
  if (!s.knows_content) return false;
  const uint64_t size = uint64_t(st.st_size);
  const bool may_be_old = was_file && size == s.size;
  const bool may_be_new = staged_file && size == s.new_size;
  if (!may_be_old && !may_be_new) return false;
  int fd = openat(parent, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes;
  struct stat now;
  const bool read = read_whole(fd, bytes) == 0 && fstat(fd, &now) == 0 && S_ISREG(now.st_mode);
  close(fd);
  if (!read) return false;
  const uint32_t crc = crc_memory(bytes.data(), bytes.size());
  return (may_be_old && bytes.size() == s.size && crc == s.crc) ||
         (may_be_new && bytes.size() == s.new_size && crc == s.new_crc);
}

// What the steps of one journal share: the folders they work in, opened
// once each from the root (a folder removed or replaced is opened anew).
struct step_context {
  int stage = -1;
  folder_cache folders;
  std::vector<int> held;  // what the steps replaced or removed, still open
};

// An object about to be replaced or removed, kept open: it is freed when
// its last descriptor closes, and on a file system that discards freed
// blocks that waits for the device, so the steps leave it to the end.
void hold(step_context& x, int parent, const std::string& last) {
  int fd = openat(parent, last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  try {
    x.held.push_back(fd);
  } catch (const std::bad_alloc&) {
    close(fd);
  }
}

// Closes the held objects on a few threads at once, while `meanwhile` runs
// on this one; returns what `meanwhile` returned.
template <typename F>
int release_held(std::vector<int>& held, F meanwhile) {
  constexpr size_t per_thread = 4, most_threads = 8;
  std::atomic<size_t> next{0};
  auto close_some = [&] {
    for (size_t k; (k = next++) < held.size();) close(held[k]);
  };
  std::vector<std::thread> crew;
  try {
    for (size_t n = 0; n < std::min(most_threads, held.size() / per_thread); ++n)
      crew.push_back(start_quiet_thread(close_some));
  } catch (const std::system_error&) {
    // Fewer threads: those started, and this one after, close the rest.
  }
  const int result = meanwhile();
  close_some();
  for (std::thread& c : crew) c.join();
  held.clear();
  return result;
}

// fsync of the folder `path` ("" the root); one that went, or that is now
// something else, has nothing left to sync.
int sync_folder(step_context& x, const std::string& path) {
  int fd = -1;
  int e = cached_folder(x.folders, path, fd);
  if (e == ENOENT || e == ENOTDIR || e == ELOOP) return 0;
  if (e) return e;
  return fsync(fd) == 0 ? 0 : errno;
}

// The new mode and time of a file or folder through a descriptor of its
// own; a link's time by its name.
int set_attrs_step(step_context& x, int parent, const std::string& last, const journal_step& s,
                   const struct stat& st) {
  if (s.kind == node_kind::link || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return set_attrs(parent, last, s.kind, s.mode, s.mtime);
  int fd = -1;
  struct closed_at_end {
    int fd = -1;
    ~closed_at_end() {
      if (fd >= 0) close(fd);
    }
  } file;
  if (S_ISDIR(st.st_mode)) {
    if (int e = cached_folder(x.folders, s.path, fd)) return e;
  } else {
    fd = openat(parent, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // One the process may not read keeps the plain way.
    if (fd < 0) return errno == EACCES ? set_attrs(parent, last, s.kind, s.mode, s.mtime) : errno;
    file.fd = fd;
  }
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
  if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) return EAGAIN;  // swapped meanwhile
  if (fchmod(fd, s.mode) != 0) return errno;
  file_time ts[2] = {{0, UTIME_OMIT}, {time_t(s.mtime.sec), long(s.mtime.nsec)}};
  return futimens(fd, ts) == 0 ? 0 : errno;
}

// One step, done again harmlessly; a verified object that is not there as
// verified is named in `changed` and left as it is.
int do_step(step_context& x, const journal_step& s, std::vector<path_problem>& changed) {
  if (s.op == step_op::sync || s.op == step_op::flush) return sync_folder(x, s.path);
  int parent = -1;
  std::string last;
  int e = cached_parent(x.folders, s.path, parent, last);
  // What was to go is gone with its folder, which a later step replaced.
  if ((e == ENOENT || e == ENOTDIR) && (s.op == step_op::unlink || s.op == step_op::rmdir))
    return 0;
  if (e) return e;
  struct stat st;
  const bool there = fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return errno;
  switch (s.op) {
    case step_op::unlink:
      if (!there || S_ISDIR(st.st_mode)) return 0;  // done (a folder: made by a later step)
      if (!holds_verified(parent, last, st, s, false)) {
        changed.push_back({s.path, "replaced during the update; left as it is"});
        return 0;
      }
      hold(x, parent, last);
      return unlinkat(parent, last.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    case step_op::rmdir:
      // Only an empty folder goes, so whatever it is, nothing in it is lost.
      if (!there || !S_ISDIR(st.st_mode)) return 0;
      forget_below(x.folders, s.path);
      if (unlinkat(parent, last.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
      if (errno != ENOTEMPTY && errno != EEXIST) return errno;
      changed.push_back({s.path, "holds what the tree patch does not name; left as it is"});
      return 0;
    case step_op::mkdir:
      if (there && S_ISDIR(st.st_mode)) return 0;
      return mkdirat(parent, last.c_str(), 0700) == 0 ? 0 : errno;
    case step_op::place: {
      struct stat staged;
      if (fstatat(x.stage, s.stage.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;  // renamed before
      if (there) {
        if (!holds_verified(parent, last, st, s, S_ISREG(staged.st_mode))) {
          changed.push_back({s.path, "changed during the update; left as it is"});
          return 0;
        }
      } else if (s.kind != node_kind::absent) {
        // Gone since it was verified: nothing is lost by the new version.
        changed.push_back({s.path, "changed during the update; now its new version"});
      }
      if (there && S_ISDIR(st.st_mode)) forget_below(x.folders, s.path);
      if (there && !S_ISDIR(st.st_mode)) hold(x, parent, last);
      return renameat(x.stage, s.stage.c_str(), parent, last.c_str()) == 0 ? 0 : errno;
    }
    case step_op::attrs:
      if (!there) return ENOENT;
      return set_attrs_step(x, parent, last, s, st);
    case step_op::sync:
    case step_op::flush: break;
  }
  return 0;
}

int load_journal(int root, std::vector<uint8_t>& data, bool& found) {
  found = false;
  int fd = openat(root, journal_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  found = true;
  int e = read_whole(fd, data);
  close(fd);
  return e;
}

}  // namespace

// The steps of a journal, then its end: what they changed synced, stage
// and journal removed, root synced. The folders the steps touched (the
// sync steps) and the modes and times they set reach the disk together, in
// one sync of the file system: a sync of each would flush the device once
// each.
apply_outcome run_journal(int root, const std::vector<journal_step>& steps) {
  apply_outcome out;
  folder_fd stage;
  int sfd = openat(root, stage_folder_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sfd >= 0) stage = folder_fd(sfd);
  step_context x;
  x.stage = stage.fd;
  x.folders.root = root;
  for (const journal_step& s : steps) {
    if (s.op == step_op::place && stage.fd < 0) continue;  // all placed before
    if (s.op == step_op::sync) continue;
    if (int e = do_step(x, s, out.problems)) {
      release_held(x.held, [] { return 0; });
      out.status = apply_status::failed;
      out.error = e;
      out.path = s.path;
      return out;
    }
    if (s.op == step_op::place || s.op == step_op::unlink || s.op == step_op::rmdir ||
        s.op == step_op::mkdir)
      ++out.changed;
  }
  if (int e = release_held(x.held, [&] { return syncfs(root) == 0 ? 0 : errno; })) {
    out.status = apply_status::failed;
    out.error = e;
    out.path = "";
    return out;
  }
  if (int e = remove_tree_at(root, stage_folder_name)) {
    out.status = apply_status::failed;
    out.error = e;
    out.path = stage_folder_name;
    return out;
  }
  if (unlinkat(root, journal_name, 0) != 0 || fsync(root) != 0) {
    out.status = apply_status::failed;
    out.error = errno;
    out.path = journal_name;
    return out;
  }
  if (!out.problems.empty()) out.status = apply_status::changed_during;
  return out;
}

apply_outcome complete_what_was_left(int root) {
  apply_outcome out;
  std::vector<uint8_t> data;
  bool found = false;
  if (int e = load_journal(root, data, found)) {
    out.status = apply_status::failed;
    out.error = e;
    out.path = journal_name;
    return out;
  }
  if (!found) {
    // A stage without a journal: the run before was stopped before it decided.
    unlinkat(root, journal_temp_name, 0);
    if (int e = remove_tree_at(root, stage_folder_name)) {
      out.status = apply_status::failed;
      out.error = e;
      out.path = stage_folder_name;
    }
    return out;
  }
  std::vector<journal_step> steps;
  if (!decode_journal(data.data(), data.size(), steps)) {
    out.status = apply_status::journal_damaged;
    out.path = journal_name;
    return out;
  }
  out = run_journal(root, steps);
  out.finished_journal = true;
  return out;
}
