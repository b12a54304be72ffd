#include "tree/tree_apply.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "base/huge_pages.h"
#include "base/quiet_thread.h"
#include "base/signals.h"
#include "coder/decoder.h"
#include "files/beneath.h"
#include "files/extended_attributes.h"
#include "format/container_layout.h"
#include "patchfile/crc.h"
#include "tree/compression.h"
#include "tree/journal.h"
#include "tree/journal_run.h"
#include "tree/tree_objects.h"

namespace {

struct current {
  node_kind kind = node_kind::absent;
  struct stat st = {};
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string target;
  bool read = false;     // size and crc known
  bool extended = true;  // a file that may have extended attributes to carry over
};

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

node_kind kind_of(mode_t m) {
  if (S_ISREG(m)) return node_kind::file;
  if (S_ISLNK(m)) return node_kind::link;
  if (S_ISDIR(m)) return node_kind::folder;
  return node_kind(255);  // something else: neither state
}

const char* kind_name(node_kind k) {
  switch (k) {
    case node_kind::absent: return "nothing";
    case node_kind::file: return "a file";
    case node_kind::link: return "a symbolic link";
    case node_kind::folder: return "a folder";
  }
  return "a device, pipe or socket";
}

// What is at `path` now; with `data` the bytes of a file are kept.
int look_at(folder_cache& folders, const std::string& path, current& c, std::vector<uint8_t>* data,
            std::vector<uint8_t>& scratch) {
  c = current{};
  int parent = -1;
  std::string last;
  int e = cached_parent(folders, path, parent, last);
  if (e == ENOENT) return 0;
  if (e) return e;
  if (fstatat(parent, last.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  c.kind = kind_of(c.st.st_mode);
  if (c.kind == node_kind::link) return read_link_at(parent, last, c.target);
  if (c.kind != node_kind::file) return 0;
  int fd = openat(parent, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Without a name to list there is nothing to carry over (nor where the
  // file system keeps none).
  const ssize_t names = flistxattr(fd, nullptr, 0);
  c.extended = names > 0 || (names < 0 && errno != ENOTSUP && errno != EOPNOTSUPP);
  std::vector<uint8_t>& bytes = data ? *data : scratch;
  e = read_whole(fd, bytes);
  if (!e && fstat(fd, &c.st) != 0) e = errno;
  close(fd);
  if (e) return e;
  c.size = bytes.size();
  c.crc = crc_memory(bytes.data(), bytes.size());
  c.read = true;
  return 0;
}

bool in_old_state(const manifest_record& r, const current& c) {
  if (c.kind != r.old_kind) return false;
  if (c.kind == node_kind::file) return c.size == r.old_size && c.crc == r.old_crc;
  if (c.kind == node_kind::link) return c.target == r.old_target;
  return true;
}

bool in_new_state(const manifest_record& r, const current& c) {
  if (c.kind != r.new_kind) return false;
  if (c.kind == node_kind::file) return c.size == r.new_size && c.crc == r.new_crc;
  if (c.kind == node_kind::link) return c.target == r.new_target;
  return true;
}

bool attrs_new(const manifest_record& r, const current& c) {
  if (r.new_kind == node_kind::absent) return true;
  if (!(mtime_of(c.st) == r.mtime)) return false;
  return r.new_kind == node_kind::link || uint32_t(c.st.st_mode & 07777) == r.mode;
}

std::string why_not(const manifest_record& r, const current& c) {
  if (c.kind != r.old_kind && c.kind != r.new_kind)
    return std::string(kind_name(c.kind)) + " where the tree patch expects " +
           kind_name(r.old_kind) + " or " + kind_name(r.new_kind);
  if (c.kind == node_kind::file) return "changed locally or of another version";
  if (c.kind == node_kind::link)
    return "a link to " + c.target + ", neither its old nor new target";
  return "not as the tree patch expects";
}

// With `sync_now` the file is synced before it is closed; else its writeback
// is only started and, with `kept`, the file is left open there for the
// caller to sync. With `extended_from` (an open file, else -1) the new file
// takes its extended attributes; `lost` tells a failure there.
int write_all_at(int folder, const std::string& name, const uint8_t* data, size_t size, mode_t mode,
                 const time_stamp* mtime, bool sync_now, int extended_from = -1,
                 bool* lost = nullptr, int* kept = nullptr) {
  int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // Unsynced, its writeback starts piece by piece, so that the device
  // writes the first pieces while the later ones are copied.
  constexpr size_t piece = size_t(1) << 20;
  int e = 0;
  for (size_t at = 0; !e && at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    e = write_whole(fd, data + at, n);
    if (!e && !sync_now) sync_file_range(fd, off_t(at), off_t(n), SYNC_FILE_RANGE_WRITE);
  }
  if (!e && extended_from >= 0 && (e = carry_extended_attributes(extended_from, fd)) && lost)
    *lost = true;
  if (!e && fchmod(fd, mode) != 0) e = errno;
  if (!e && mtime) {
    file_time ts[2] = {{0, UTIME_OMIT}, {time_t(mtime->sec), long(mtime->nsec)}};
    if (futimens(fd, ts) != 0) e = errno;
  }
  if (!e && sync_now && fsync(fd) != 0) e = errno;
  if (!e && kept) {
    *kept = fd;
    return 0;
  }
  if (close(fd) != 0 && !e) e = errno;
  return e;
}

// The old file at `path`, open to read its extended attributes; -1 where it
// is no longer a file (the check before the plan then stops the run).
int open_old(folder_cache& folders, const std::string& path) {
  int parent = -1;
  std::string last;
  struct stat st;
  if (cached_parent(folders, path, parent, last) != 0 ||
      fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return openat(parent, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Room taken at once for a rebuilt file, at most: a larger one grows as its
// bytes come, so that a manifest's size alone takes no memory.
constexpr uint64_t most_reserved = uint64_t(1) << 28;

// The files decoded at once take at most this much room together (one
// alone may take more), and the rooms kept between them as much again. A
// thread keeps a room up to `least_spare` for itself; larger ones are
// shared.
constexpr uint64_t most_in_flight = uint64_t(256) << 20;
constexpr size_t least_spare = size_t(1) << 20;

// What decoding a file takes: its bytes and, for a frame or joined bases,
// its dictionary or old bytes.
uint64_t room_of(const manifest_record& r) {
  const bool joined = r.source == content_source::frame || !r.also.empty();
  return r.new_size + (joined ? r.base_size : 0);
}

void append_output(void* context, const uint8_t* data, size_t size) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), data, data + size);
}

// A step that gives `r.path` its new mode (mkdir) or mode and time (attrs).
journal_step new_state_step(step_op op, const manifest_record& r, node_kind kind) {
  journal_step s;
  s.op = op;
  s.path = r.path;
  s.kind = kind;
  s.mode = r.mode;
  if (op == step_op::attrs) s.mtime = r.mtime;
  return s;
}

bool is_coded(const manifest_record& r) {
  return r.source == content_source::entry || r.source == content_source::frame;
}

// Room for `size` bytes; fresh room for many megabytes in large pages, so
// that filling it takes a fault per 2 MiB rather than per 4 KiB.
void reserve_in_huge_pages(std::vector<uint8_t>& room, size_t size) {
  if (room.capacity() >= size) return;
  room = std::vector<uint8_t>();
  room.reserve(size);
  advise_huge_pages(room.data(), room.capacity());
}

// What one thread keeps from file to file while it rebuilds them: the
// rebuilt bytes, a dictionary or old file joined from pieces, and its
// decompression context.
struct rebuild_room {
  std::vector<uint8_t> rebuilt, joined;
  zstd_reader reader;
};

// A small file, and one whose bytes are kept, is looked at ahead of the
// verification, on several threads: their looks overlap, and they take no
// more room together than the verification keeps anyway. Other large files
// are looked at in turn, as they come.
constexpr uint64_t most_looked_ahead = uint64_t(1) << 20;

struct look_ahead {
  current now;
  std::vector<uint8_t> kept;
  int error = 0;
  bool done = false;
};

// Looks at `paths[i]` for each i with `wanted[i]`, on up to `threads`
// threads with this one among them, which asks `stop` between its own
// looks; a stop leaves the rest not done.
template <typename Stop>
void look_ahead_at(int root, const std::vector<std::string>& paths, const std::vector<char>& wanted,
                   const std::vector<char>& keep, size_t threads, std::vector<look_ahead>& out,
                   Stop stop) {
  std::atomic<size_t> next{0};
  std::atomic<bool> cancel{false};
  auto work = [&](bool asks) {
    folder_cache own;
    own.root = root;
    std::vector<uint8_t> scratch;
    for (size_t i; !cancel && (i = next++) < paths.size();) {
      if (!wanted[i]) continue;
      if (asks && stop()) {
        cancel = true;
        break;
      }
      look_ahead& a = out[i];
      a.error = look_at(own, paths[i], a.now, keep[i] ? &a.kept : nullptr, scratch);
      a.done = true;
    }
  };
  std::vector<std::thread> crew;
  try {
    for (size_t w = 1; w < threads; ++w) crew.push_back(start_quiet_thread([&] { work(false); }));
  } catch (const std::system_error&) {
    // Fewer threads: those started and this one look at all.
  }
  work(true);
  for (std::thread& c : crew) c.join();
}

// A frame's bytes in `room.rebuilt`: its dictionary is the new files of the
// earlier records it names, then its bases' old bytes, all kept before. One
// piece alone is taken where it lies; more are joined.
unpack_status unpack_frame(const tree_patch& t, const manifest_record& r,
                           const std::map<std::string, std::vector<uint8_t>>& base_data,
                           const std::map<std::string, std::vector<uint8_t>>& new_data,
                           rebuild_room& room) {
  std::vector<uint8_t>& joined = room.joined;
  std::vector<const std::vector<uint8_t>*> pieces;
  try {
    for (const std::string& e : r.earlier) {
      auto it = new_data.find(e);
      if (it == new_data.end()) return unpack_status::damaged;
      pieces.push_back(&it->second);
    }
    if (!r.base.empty()) {
      pieces.push_back(&base_data.at(r.base));
      for (const std::string& a : r.also) pieces.push_back(&base_data.at(a));
    }
    if (pieces.size() != 1) {
      // Room for all at once: grown piece by piece, the first pieces would
      // be copied again at each step.
      size_t total = 0;
      for (const std::vector<uint8_t>* p : pieces) total += p->size();
      joined.clear();
      reserve_in_huge_pages(joined, total);
      for (const std::vector<uint8_t>* p : pieces)
        joined.insert(joined.end(), p->begin(), p->end());
    }
  } catch (const std::bad_alloc&) {
    return unpack_status::no_memory;
  }
  const std::vector<uint8_t>* dictionary = pieces.size() == 1 ? pieces[0] : &joined;
  return zstd_decompress_prefixed(room.reader, dictionary->data(), dictionary->size(),
                                  t.frames.data() + r.frame_at, r.frame_size, size_t(r.new_size),
                                  room.rebuilt);
}

struct verified {
  current now;
  bool old_state = false;
  bool new_state = false;
  bool full = false;  // to be turned from old to new
};

}  // namespace

bool has_pending_update(const char* dir) {
  folder_fd root;
  if (open_root_folder(dir, root)) return false;
  struct stat st;
  return fstatat(root.fd, journal_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Two updates of one tree would share its stage and journal: each holds
// the folder's lock from its first look to its end.
static int lock_tree(int root) {
  while (flock(root, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

apply_outcome finish_pending_update(const char* dir) {
  folder_fd root;
  int e = open_root_folder(dir, root);
  if (!e) e = lock_tree(root.fd);
  if (e) {
    apply_outcome out;
    out.status = apply_status::failed;
    out.error = e;
    return out;
  }
  return complete_what_was_left(root.fd);
}

apply_outcome apply_tree_patch(const char* dir, const tree_patch& t, bool check_only,
                               const apply_hooks& hooks) {
  apply_outcome out;
  folder_fd root;
  int opened = open_root_folder(dir, root);
  if (!opened && !check_only) opened = lock_tree(root.fd);
  if (opened) {
    out.status = apply_status::failed;
    out.error = opened;
    return out;
  }
  // A journal left by a run that ended after it was written (or one that
  // took the lock just before this run) is completed first.
  if (!check_only) {
    apply_outcome before = complete_what_was_left(root.fd);
    if (before.status != apply_status::done) return before;
  }
  struct stat root_st;
  fstat(root.fd, &root_st);
  const auto& recs = t.records;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < recs.size(); ++i) index[recs[i].path] = i;
  // Bases needed by records that will be rebuilt, and old files kept for
  // them; new files that frames take as dictionaries, kept once new.
  std::set<std::string> bases, wanted_new;
  for (const manifest_record& r : recs) {
    if (is_coded(r) && !r.base.empty()) {
      bases.insert(r.base);
      bases.insert(r.also.begin(), r.also.end());
    }
    wanted_new.insert(r.earlier.begin(), r.earlier.end());
  }
  std::map<std::string, std::vector<uint8_t>> base_data, new_data;

  // 1. Verify every path before anything is written. The folders on the
  //    way are opened once for this pass and the staging, which only read.
  folder_cache folders;
  folders.root = root.fd;
  std::vector<uint8_t> scratch;  // the bytes of a file only checked, its room kept
  auto stop_asked = [&] { return hooks.stop && hooks.stop(hooks.context); };
  std::vector<verified> v(recs.size());
  std::vector<look_ahead> ahead(recs.size());
  {
    std::vector<std::string> paths(recs.size());
    std::vector<char> wanted(recs.size()), keep(recs.size());
    size_t looks = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      const manifest_record& r = recs[i];
      paths[i] = r.path;
      keep[i] = bases.count(r.path) > 0 || wanted_new.count(r.path) > 0;
      // A file kept for its bytes is kept whenever it is looked at.
      wanted[i] = keep[i] || std::max(r.old_size, r.new_size) <= most_looked_ahead;
      looks += wanted[i];
    }
    const size_t threads = std::min<size_t>(std::max<unsigned>(hooks.threads, 1), looks / 8 + 1);
    look_ahead_at(root.fd, paths, wanted, keep, threads, ahead, stop_asked);
  }
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    if (stop_asked()) {
      out.status = apply_status::interrupted;
      return out;
    }
    // Below a path that is no folder now, nothing can be.
    bool under_non_folder = false;
    for (std::string p = parent_of(r.path); !p.empty(); p = parent_of(p)) {
      auto it = index.find(p);
      if (it != index.end() && v[it->second].now.kind != node_kind::folder) {
        under_non_folder = true;
        break;
      }
    }
    current& c = v[i].now;
    if (!under_non_folder) {
      std::vector<uint8_t> kept;
      const bool keep = bases.count(r.path) > 0 || wanted_new.count(r.path) > 0;
      int e = 0;
      if (ahead[i].done) {
        c = ahead[i].now;
        kept.swap(ahead[i].kept);
        e = ahead[i].error;
      } else {
        e = look_at(folders, r.path, c, keep ? &kept : nullptr, scratch);
      }
      if (e == ENOTDIR || e == ELOOP) {
        out.problems.push_back(
            {r.path, "a file or link stands where a folder should be on its way"});
        continue;
      }
      if (e) {
        out.status = apply_status::failed;
        out.error = e;
        out.path = r.path;
        return out;
      }
      if (keep && c.read && wanted_new.count(r.path) && r.new_kind == node_kind::file &&
          c.size == r.new_size && c.crc == r.new_crc)
        new_data[r.path] = kept;
      if (keep && c.read && bases.count(r.path) && c.size == r.old_size && c.crc == r.old_crc)
        base_data[r.path] = std::move(kept);
    }
    v[i].old_state = in_old_state(r, c);
    v[i].new_state = in_new_state(r, c);
    if (!v[i].old_state && !v[i].new_state) {
      out.problems.push_back({r.path, why_not(r, c)});
      continue;
    }
    // Old and new alike in content (a mode or time change): the new state
    // counts only once the attributes are new too.
    v[i].full = v[i].old_state && !(v[i].new_state && attrs_new(r, c));
    if (v[i].new_state && !v[i].old_state) v[i].full = false;
    if (c.kind != node_kind::absent && uint64_t(c.st.st_dev) != uint64_t(root_st.st_dev))
      out.problems.push_back({r.path, "on another file system than the folder"});
  }
  // A folder that goes must hold nothing the tree patch does not remove.
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    if (!v[i].full || r.old_kind != node_kind::folder || r.new_kind == node_kind::folder ||
        v[i].now.kind != node_kind::folder)
      continue;
    folder_fd f;
    std::vector<std::string> names;
    if (int e = open_folder_beneath(root.fd, r.path, f); e || (e = list_folder(f.fd, names))) {
      out.status = apply_status::failed;
      out.error = e;
      out.path = r.path;
      return out;
    }
    for (const std::string& n : names)
      if (!index.count(r.path + "/" + n))
        out.problems.push_back(
            {r.path + "/" + n, "not named by the tree patch, in a folder it removes"});
  }
  // Bases that are not records of their own must hold their old bytes;
  // together they must be what the entry was coded against.
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    if (!v[i].full || !is_coded(r) || r.base.empty()) continue;
    if (r.new_kind != node_kind::file) continue;
    std::vector<std::string> sources = {r.base};
    sources.insert(sources.end(), r.also.begin(), r.also.end());
    uint64_t total = 0;
    uint32_t crc = 0;
    bool missing = false;
    for (const std::string& b : sources) {
      if (!base_data.count(b)) {
        current c;
        std::vector<uint8_t> kept;
        auto it = index.find(b);
        int e = it == index.end() ? look_at(folders, b, c, &kept, scratch) : ENOENT;
        if (e || c.kind != node_kind::file) {
          out.problems.push_back({r.path, "its source " + b + " is not as the tree patch expects"});
          missing = true;
          break;
        }
        base_data[b] = std::move(kept);
      }
      const std::vector<uint8_t>& d = base_data.at(b);
      crc = crc_update(crc, d.data(), d.size());
      total += d.size();
    }
    if (!missing && (total != r.base_size || crc_finish(crc) != r.base_crc))
      out.problems.push_back({r.path, "its sources are not as the tree patch expects"});
  }
  if (!out.problems.empty()) {
    out.status = apply_status::refused;
    return out;
  }
  bool any = false;
  for (size_t i = 0; i < recs.size(); ++i)
    if (v[i].full || !attrs_new(recs[i], v[i].now)) any = true;
  if (!any) {
    out.status = apply_status::already_new;
    return out;
  }

  // 2. Stage the new contents and links (in memory only for a check).
  size_t to_build = 0, built = 0;
  for (size_t i = 0; i < recs.size(); ++i)
    if (v[i].full && recs[i].new_kind == node_kind::file && is_coded(recs[i])) ++to_build;
  folder_fd stage;
  auto drop_stage = [&] { remove_tree_at(root.fd, stage_folder_name); };
  if (!check_only) {
    drop_stage();
    if (mkdirat(root.fd, stage_folder_name, 0700) != 0) {
      out.status = apply_status::failed;
      out.error = errno;
      out.path = stage_folder_name;
      return out;
    }
    int e = open_folder_beneath(root.fd, stage_folder_name, stage);
    if (e) {
      out.status = apply_status::failed;
      out.error = e;
      out.path = stage_folder_name;
      drop_stage();
      return out;
    }
  }
  auto fail = [&](apply_status s, int e, const std::string& p) {
    if (!check_only) drop_stage();
    out.status = s;
    out.error = e;
    out.path = p;
    return out;
  };
  // A new file gets the old one's extended attributes, and loses an ACL
  // inherited from the stage that the old one has not: with nothing on
  // either side there is nothing to do. Likewise its owner.
  bool stage_inherits = false;
  uid_t own_uid = geteuid();
  gid_t own_gid = getegid();
  if (!check_only) {
    struct stat stage_st;
    if (fstat(stage.fd, &stage_st) == 0 && (stage_st.st_mode & S_ISGID)) own_gid = stage_st.st_gid;
    const ssize_t acl = fgetxattr(stage.fd, "system.posix_acl_default", nullptr, 0);
    stage_inherits = acl >= 0 || (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
  }
  // What one staged file came to. The files are decoded and written on
  // `hooks.threads` threads, each with its own buffer and folders, and this
  // thread alone tells them and asks whether to stop. A frame whose
  // dictionary holds new files staged in this run waits for them.
  struct staged {
    apply_status status = apply_status::done;
    int error = 0;
  };
  std::vector<size_t> files;
  for (size_t i = 0; i < recs.size(); ++i)
    if (v[i].full && recs[i].new_kind == node_kind::file && recs[i].source != content_source::same)
      files.push_back(i);
  // The new bytes later frames take, made here: their places are made
  // first, so that each thread fills only its own.
  std::vector<std::vector<size_t>> waits_for(files.size());
  {
    std::map<std::string, size_t> staged_at;
    for (size_t k = 0; k < files.size(); ++k) {
      const manifest_record& r = recs[files[k]];
      for (const std::string& e : r.earlier)
        if (auto it = staged_at.find(e); it != staged_at.end()) waits_for[k].push_back(it->second);
      if (wanted_new.count(r.path) && !new_data.count(r.path)) {
        staged_at[r.path] = k;
        new_data[r.path];
      }
    }
  }
  const std::vector<uint8_t> nothing;
  auto stage_file = [&](size_t i, rebuild_room& room, folder_cache& own) {
    std::vector<uint8_t>& rebuilt = room.rebuilt;
    staged out_file;
    const manifest_record& r = recs[i];
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (r.source == content_source::frame) {
      try {
        reserve_in_huge_pages(rebuilt, size_t(std::min<uint64_t>(r.new_size, most_reserved)));
      } catch (const std::bad_alloc&) {
        out_file.status = apply_status::no_memory;
        return out_file;
      }
      switch (unpack_frame(t, r, base_data, new_data, room)) {
        case unpack_status::ok: break;
        case unpack_status::no_memory: out_file.status = apply_status::no_memory; return out_file;
        default: out_file.status = apply_status::bad_patch; return out_file;
      }
      if (crc_memory(rebuilt.data(), rebuilt.size()) != r.new_crc) {
        out_file.status = apply_status::bad_patch;
        return out_file;
      }
      data = rebuilt.data();
      size = rebuilt.size();
    } else if (r.source == content_source::entry) {
      const patch_entry& e = t.listing.entries[r.entry];
      decode_source src;
      // One walk of the stream, no further than the size the file must
      // have; the buffer keeps its room from file to file.
      src.output_limit = size_t(r.new_size);
      src.patch_data = t.patch.data();
      src.patch_size = e.entry_pos;
      rebuilt.clear();
      decode_result d;
      try {
        if (!r.also.empty()) {
          size_t total = base_data.at(r.base).size();
          for (const std::string& b : r.also) total += base_data.at(b).size();
          room.joined.clear();
          room.joined.reserve(total);
          room.joined.assign(base_data.at(r.base).begin(), base_data.at(r.base).end());
          for (const std::string& b : r.also)
            room.joined.insert(room.joined.end(), base_data.at(b).begin(), base_data.at(b).end());
        }
        const std::vector<uint8_t>& old = r.base.empty()   ? nothing
                                          : r.also.empty() ? base_data.at(r.base)
                                                           : room.joined;
        src.old_data = old.data();
        src.old_size = int32_t(old.size());
        rebuilt.reserve(size_t(std::min<uint64_t>(r.new_size, most_reserved)));
        size_t produced = 0;
        d = decode_each(e.type, t.patch.data() + delta_offset(e), size_t(delta_size(e)), src,
                        append_output, &rebuilt, produced);
      } catch (const std::bad_alloc&) {
        out_file.status = apply_status::no_memory;
        return out_file;
      }
      if (!d.ok || rebuilt.size() != r.new_size ||
          crc_memory(rebuilt.data(), rebuilt.size()) != r.new_crc) {
        out_file.status = apply_status::bad_patch;
        return out_file;
      }
      data = rebuilt.data();
      size = rebuilt.size();
    }
    // A later frame's dictionary: the bytes as they are now new.
    if (auto it = new_data.find(r.path); it != new_data.end() && wanted_new.count(r.path)) {
      try {
        if (it->second.empty()) it->second.assign(data, data + size);
      } catch (const std::bad_alloc&) {
        out_file.status = apply_status::no_memory;
        return out_file;
      }
    }
    if (check_only) return out_file;
    // A file replaced keeps its extended attributes; one that is gone
    // since it was verified stops the run at the check before the plan.
    const bool replaces = v[i].now.kind == node_kind::file;
    int old_fd = -1;
    if (replaces && (v[i].now.extended || stage_inherits)) old_fd = open_old(own, r.path);
    bool lost = false;
    const std::string name = std::to_string(i);
    out_file.error =
        write_all_at(stage.fd, name, data, size, r.mode, &r.mtime, false, old_fd, &lost);
    if (old_fd >= 0) close(old_fd);
    if (out_file.error) {
      out_file.status = lost ? apply_status::attributes_lost : apply_status::failed;
      return out_file;
    }
    // The old owner stays where the process may give it.
    if (replaces && (v[i].now.st.st_uid != own_uid || v[i].now.st.st_gid != own_gid) &&
        fchownat(stage.fd, name.c_str(), v[i].now.st.st_uid, v[i].now.st.st_gid,
                 AT_SYMLINK_NOFOLLOW)) {
    }
    return out_file;
  };
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    if (!v[i].full || r.new_kind != node_kind::link || check_only) continue;
    const std::string name = std::to_string(i);
    if (symlinkat(r.new_target.c_str(), stage.fd, name.c_str()) != 0)
      return fail(apply_status::failed, errno, r.path);
    if (int e = set_attrs(stage.fd, name, node_kind::link, 0, r.mtime))
      return fail(apply_status::failed, e, r.path);
  }
  std::vector<staged> results(files.size());
  // Takes a finished file: told (a rebuilt one); false where it failed.
  size_t first_failed = files.size();
  auto take = [&](size_t k) {
    if (is_coded(recs[files[k]]) && hooks.on_file)
      hooks.on_file(hooks.context, ++built, to_build, recs[files[k]].path);
    if (results[k].status == apply_status::done) return true;
    first_failed = std::min(first_failed, k);
    return false;
  };
  const size_t threads = std::min<size_t>(std::max<unsigned>(hooks.threads, 1), files.size());
  if (threads <= 1) {
    rebuild_room room;
    for (size_t k = 0; k < files.size(); ++k) {
      if (stop_asked()) return fail(apply_status::interrupted, 0, "");
      results[k] = stage_file(files[k], room, folders);
      if (!take(k)) break;
    }
  } else {
    std::mutex m;
    std::condition_variable finished, ready_for;
    std::vector<size_t> done;              // in the order they finished
    std::vector<char> over(files.size());  // finished, for those that wait
    std::atomic<size_t> next{0};
    std::atomic<bool> cancel{false};
    uint64_t in_flight = 0;  // bytes the files under way take
    // Large rooms given back, for the next files whichever thread takes
    // them: a room used before comes without a fault for each of its pages.
    std::vector<std::vector<uint8_t>> spare;
    uint64_t spare_bytes = 0;
    auto take_spare = [&](std::vector<uint8_t>& room) {
      auto largest = std::max_element(spare.begin(), spare.end(), [](const auto& a, const auto& b) {
        return a.capacity() < b.capacity();
      });
      if (largest == spare.end() || largest->capacity() <= room.capacity()) return;
      spare_bytes -= largest->capacity();
      room.swap(*largest);
      spare.erase(largest);
    };
    auto give_spare = [&](std::vector<uint8_t>& room) {
      if (room.capacity() <= least_spare) return;
      if (spare_bytes + room.capacity() <= most_in_flight) {
        try {
          spare.emplace_back();
          spare.back().swap(room);
          spare_bytes += spare.back().capacity();
        } catch (const std::bad_alloc&) {
        }
      }
      std::vector<uint8_t>().swap(room);
    };
    auto work = [&] {
      rebuild_room room;
      folder_cache own;
      own.root = root.fd;
      for (size_t k; !cancel && (k = next++) < files.size();) {
        // What it waits for was taken before it, so is done or under way;
        // then the room its bytes take, which those under way give back.
        const uint64_t cost = room_of(recs[files[k]]);
        {
          std::unique_lock<std::mutex> hold(m);
          ready_for.wait(hold, [&] {
            if (cancel) return true;
            for (size_t w : waits_for[k])
              if (!over[w]) return false;
            return in_flight == 0 || in_flight + cost <= most_in_flight;
          });
          if (cancel) break;
          in_flight += cost;
          if (cost > least_spare) {
            take_spare(room.joined);
            take_spare(room.rebuilt);
          }
        }
        staged got = stage_file(files[k], room, own);
        std::lock_guard<std::mutex> hold(m);
        // A thread keeps a small room for its next file; a larger one goes
        // to the spares, or back to the system.
        give_spare(room.rebuilt);
        give_spare(room.joined);
        in_flight -= cost;
        results[k] = got;
        over[k] = 1;
        done.push_back(k);
        finished.notify_one();
        ready_for.notify_all();
      }
    };
    std::vector<std::thread> crew;
    try {
      for (size_t w = 0; w < threads; ++w) crew.push_back(start_quiet_thread(work));
    } catch (const std::system_error&) {
      // Fewer threads than asked: those started do the work.
    }
    if (crew.empty()) work();  // none at all: this thread alone
    bool interrupted = false;
    size_t taken = 0;
    while (taken < files.size()) {
      std::vector<size_t> ready;
      {
        std::unique_lock<std::mutex> hold(m);
        finished.wait_for(hold, std::chrono::milliseconds(20), [&] { return !done.empty(); });
        ready.swap(done);
      }
      for (size_t k : ready) {
        ++taken;
        if (!take(k)) cancel = true;
      }
      if (!interrupted && stop_asked()) interrupted = cancel = true;
      // Cancelled, no more come than those under way.
      if (cancel) {
        {
          std::lock_guard<std::mutex> hold(m);
          ready_for.notify_all();
        }
        for (std::thread& c : crew) c.join();
        crew.clear();
        std::lock_guard<std::mutex> hold(m);
        for (size_t k : done) take(k);
        done.clear();
        break;
      }
    }
    for (std::thread& c : crew) c.join();
    if (interrupted) return fail(apply_status::interrupted, 0, "");
  }
  if (first_failed < files.size()) {
    const staged& f = results[first_failed];
    return fail(f.status, f.error, recs[files[first_failed]].path);
  }
  for (auto& [path, data] : base_data) std::vector<uint8_t>().swap(data);
  for (auto& [path, data] : new_data) std::vector<uint8_t>().swap(data);
  if (check_only) {
    out.status = apply_status::done;
    return out;
  }

  // 3. The plan. Every verified object is looked at once more: one that
  //    changed since stops the run here, before anything is decided.
  std::vector<journal_step> steps;
  std::set<std::string> touched;
  // The folders opened anew, so that one swapped since shows here.
  folder_cache again;
  again.root = root.fd;
  auto recheck = [&](size_t i) {
    struct stat st;
    int parent = -1;
    std::string last;
    int e = cached_parent(again, recs[i].path, parent, last);
    if (e == ENOTDIR) e = ENOENT;
    if (!e && fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
    if (v[i].now.kind == node_kind::absent) return e == ENOENT || e == ENOTDIR;
    if (e) return false;
    return st.st_dev == v[i].now.st.st_dev && st.st_ino == v[i].now.st.st_ino &&
           st.st_size == v[i].now.st.st_size && mtime_of(st) == mtime_of(v[i].now.st) &&
           (st.st_mode & S_IFMT) == (v[i].now.st.st_mode & S_IFMT);
  };
  for (size_t i = 0; i < recs.size(); ++i)
    if ((v[i].full || !attrs_new(recs[i], v[i].now)) && !recheck(i))
      out.problems.push_back({recs[i].path, "changed during the run; nothing updated"});
  if (!out.problems.empty()) {
    drop_stage();
    out.status = apply_status::refused;
    return out;
  }
  // What stands at a path as verified, for the steps that remove it or
  // rename over it.
  auto verified_step = [&](step_op op, size_t i) {
    const current& c = v[i].now;
    journal_step s;
    s.op = op;
    s.path = recs[i].path;
    s.knows_content = true;
    if (c.kind == node_kind::file || c.kind == node_kind::link) {
      s.kind = c.kind;
      s.dev = uint64_t(c.st.st_dev);
      s.ino = uint64_t(c.st.st_ino);
      s.size = c.kind == node_kind::file ? c.size : 0;
      s.crc = c.kind == node_kind::file ? c.crc : 0;
      s.mtime = mtime_of(c.st);
      s.target = c.target;
    }
    return s;
  };
  for (size_t i = recs.size(); i-- > 0;) {
    const manifest_record& r = recs[i];
    const current& c = v[i].now;
    if (!v[i].full || c.kind == node_kind::absent) continue;
    const bool goes = r.new_kind == node_kind::absent || r.new_kind == node_kind::folder;
    if (c.kind != node_kind::folder && c.kind != r.new_kind && goes) {
      steps.push_back(verified_step(step_op::unlink, i));
      touched.insert(parent_of(r.path));
    }
  }
  for (size_t i = recs.size(); i-- > 0;) {
    const manifest_record& r = recs[i];
    const current& c = v[i].now;
    if (v[i].full && c.kind == node_kind::folder && r.new_kind != node_kind::folder) {
      journal_step s = verified_step(step_op::rmdir, i);
      s.kind = node_kind::folder;
      s.dev = uint64_t(c.st.st_dev);
      s.ino = uint64_t(c.st.st_ino);
      steps.push_back(s);
      touched.insert(parent_of(r.path));
    }
  }
  // A folder made is on the disk before anything is renamed into it, so
  // that no power loss keeps a staged file's move and loses its folder.
  std::set<std::string> made_in;
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    if (v[i].full && r.new_kind == node_kind::folder && v[i].now.kind != node_kind::folder) {
      steps.push_back(new_state_step(step_op::mkdir, r, node_kind::folder));
      touched.insert(parent_of(r.path));
      touched.insert(r.path);
      made_in.insert(parent_of(r.path));
    }
  }
  for (const std::string& f : made_in) {
    journal_step s;
    s.op = step_op::flush;
    s.path = f;
    steps.push_back(s);
  }
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    const current& c = v[i].now;
    const bool staged = r.new_kind == node_kind::link ||
                        (r.new_kind == node_kind::file && r.source != content_source::same);
    if (!v[i].full || !staged) continue;
    journal_step s = verified_step(step_op::place, i);
    if (c.kind != node_kind::file && c.kind != node_kind::link) s.kind = node_kind::absent;
    s.stage = std::to_string(i);
    if (r.new_kind == node_kind::file) {
      s.new_size = r.new_size;
      s.new_crc = r.new_crc;
    }
    steps.push_back(s);
    touched.insert(parent_of(r.path));
  }
  for (size_t i = 0; i < recs.size(); ++i) {
    const manifest_record& r = recs[i];
    const bool staged =
        v[i].full && (r.new_kind == node_kind::link ||
                      (r.new_kind == node_kind::file && r.source != content_source::same));
    if (r.new_kind == node_kind::folder || r.new_kind == node_kind::absent || staged) continue;
    if (!v[i].full && attrs_new(r, v[i].now)) continue;
    steps.push_back(new_state_step(step_op::attrs, r, r.new_kind));
  }
  // Folders last and deepest first: what happens inside moves their times.
  for (size_t i = recs.size(); i-- > 0;) {
    const manifest_record& r = recs[i];
    if (r.new_kind != node_kind::folder) continue;
    if (!v[i].full && attrs_new(r, v[i].now) && !touched.count(r.path)) continue;
    steps.push_back(new_state_step(step_op::attrs, r, r.new_kind));
    touched.insert(r.path);
  }
  for (const std::string& f : touched) {
    journal_step s;
    s.op = step_op::sync;
    s.path = f;
    steps.push_back(s);
  }
  const std::vector<uint8_t> journal = encode_journal(steps);
  // Past the last question the signals wait until the journal is either
  // dropped or decided, so that none falls between the two.
  sigset_t handled, mask_before;
  sigemptyset(&handled);
  for (int sig : handled_signals) sigaddset(&handled, sig);
  if (hooks.stop) pthread_sigmask(SIG_BLOCK, &handled, &mask_before);
  auto unmask = [&] {
    if (hooks.stop) pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  };
  if (stop_asked()) {
    unmask();
    return fail(apply_status::interrupted, 0, "");
  }
  if (int e = write_all_at(root.fd, journal_temp_name, journal.data(), journal.size(), 0600,
                           nullptr, false)) {
    unlinkat(root.fd, journal_temp_name, 0);
    unmask();
    return fail(apply_status::failed, e, journal_name);
  }
  // Every staged file and link, the stage folder and the journal's bytes
  // on the disk at once, before the journal takes its name: one flush of
  // the device, where a sync of each would ask for one each.
  if (syncfs(stage.fd) != 0) {
    int e = errno;
    unlinkat(root.fd, journal_temp_name, 0);
    unmask();
    return fail(apply_status::failed, e, stage_folder_name);
  }
  if (renameat(root.fd, journal_temp_name, root.fd, journal_name) != 0) {
    int e = errno;
    unlinkat(root.fd, journal_temp_name, 0);
    unmask();
    return fail(apply_status::failed, e, journal_name);
  }
  if (fsync(root.fd) != 0) {
    // Not decided after all: a journal without its stage would be done
    // without the new contents.
    int e = errno;
    const bool dropped = unlinkat(root.fd, journal_name, 0) == 0;
    unmask();
    if (dropped) return fail(apply_status::failed, e, journal_name);
    // The journal stays with its stage, for the next run to complete.
    out.status = apply_status::failed;
    out.error = e;
    out.path = journal_name;
    return out;
  }
  if (hooks.decided) hooks.decided(hooks.context);
  unmask();
  // 4. Decided: the steps, then the end of the journal.
  stage = folder_fd();
  return run_journal(root.fd, steps);
}
