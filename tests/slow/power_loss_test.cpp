// Power loss at every moment of a run of the built programs. Each run is
// recorded with strace (every file operation the program makes in its
// folder); a model of the file system then builds each state a power loss
// could leave after each operation: data written since the file's last
// sync lost or kept, folder changes since the folder's last sync dropped as
// any subset, kept ones in their order. In every state each name the user
// sees must hold its complete old content (or be absent, or the empty file
// a created patch file begins as) or the complete new one; a hidden
// temporary file may be left. Each distinct state is then built in a real
// folder (contents, modes and times; not the inode numbers, which a power
// loss keeps but a rebuilt folder cannot), and the next run must finish
// there: its own result complete (a tree update: the whole new tree) and
// no hidden temporary file, stage, journal or held lock left.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/replacement.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/manifest.h"

namespace {

// ---- what the run did, from the strace record ----

struct node {
  char kind = 'f';          // f file, d folder, l link
  bool original = false;    // there before the run
  bytes data;               // original content, or the content at the end of the run
  bool data_known = false;  // for a new file: it had a name at the end
  std::string link;         // a link's target
  long writes = 0;          // writes made during the run
  unsigned mode = 0644;     // permission bits, as before or at the end
  bool time_known = false;  // mtime: as before, or at the end for a node named then
  decltype(stat::st_mtim) mtime = {};
};

// One operation of the record that changes what a power loss leaves.
struct step {
  enum kind_t { write, sync_file, sync_folder, sync_all, name_op } kind;
  int inode = -1;
  std::string folder;  // sync_folder: the folder; name_op: the folder of the new name
  // name_op: what the folder change does to the names.
  enum name_kind { add, remove, rename, exchange } what = add;
  std::string from, to;  // add/remove: `to`; rename/exchange: `from` -> `to`
  bytes content;         // write: the file's content after it
};

struct record {
  std::vector<node> nodes;
  std::map<std::string, int> names_before;  // relative path -> inode
  std::map<std::string, int> names_after;
  std::vector<step> steps;
};

std::string folder_of_path(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Splits "a, b<c, d>, {e, f}" at the commas outside quotes and brackets.
std::vector<std::string> split_args(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < s.size())
        cur += s[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '<' || c == '{' || c == '[' || c == '(') ++depth;
    if (c == '>' || c == '}' || c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string unquote(const std::string& a) {
  if (a.size() < 2 || a.front() != '"') return a;
  std::string out;
  for (size_t i = 1; i + 1 < a.size(); ++i) {
    if (a[i] == '\\' && a[i + 1] == 'x' && i + 4 < a.size()) {
      out += char(std::strtoul(a.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else if (a[i] == '\\' && i + 2 < a.size()) {
      ++i;
      out += a[i] == 'n' ? '\n' : a[i] == 't' ? '\t' : a[i];
    } else {
      out += a[i];
    }
  }
  return out;
}

// The first `n` bytes of a buffer as strace -xx prints it ("\x4d\x4c...").
bytes decoded(const std::string& a, size_t n) {
  bytes out;
  for (size_t i = 1; i + 3 < a.size() && out.size() < n; i += 4)
    out.push_back(uint8_t(std::strtoul(a.substr(i + 2, 2).c_str(), nullptr, 16)));
  return out;
}

// "7</tmp/x>" -> 7 and "/tmp/x"; "AT_FDCWD</tmp/x>" -> -100.
int fd_of(const std::string& a, std::string* path = nullptr) {
  const size_t lt = a.find('<');
  if (path)
    *path = lt == std::string::npos
                ? ""
                : unquote("\"" + a.substr(lt + 1, a.find('>', lt) - lt - 1) + "\"");
  if (a.rfind("AT_FDCWD", 0) == 0) return -100;
  return std::atoi(a.c_str());
}

std::string normal(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    const std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

struct recorder {
  std::string root;
  record r;
  std::map<std::string, int> live;  // relative path -> inode
  struct open_fd {
    int inode = -1;  // -1: outside the folder or a folder
    std::string folder_path;
    std::shared_ptr<long long> offset = std::make_shared<long long>(0);  // shared by dups
    bool append = false;
  };
  std::map<int, open_fd> fds;
  std::map<int, bytes> content;  // every file's content as the run goes

  // Relative to the root, or "" (outside; the root itself is ".").
  std::string inside(const std::string& absolute) const {
    const std::string p = normal(absolute);
    if (p == root) return ".";
    if (p.rfind(root + "/", 0) == 0) return p.substr(root.size() + 1);
    return "";
  }

  std::string resolve(const std::string& dir_arg, const std::string& path_arg) {
    const std::string path = unquote(path_arg);
    if (!path.empty() && path[0] == '/') return inside(path);
    std::string base;
    fd_of(dir_arg, &base);
    return inside(base + "/" + path);
  }

  int new_node(char kind) {
    node n;
    n.kind = kind;
    r.nodes.push_back(n);
    return int(r.nodes.size()) - 1;
  }

  void name_op(step::name_kind what, const std::string& from, const std::string& to) {
    step s;
    s.kind = step::name_op;
    s.what = what;
    s.from = from;
    s.to = to;
    s.folder = folder_of_path(to);
    s.inode = what == step::add ? live[to] : -1;
    r.steps.push_back(s);
  }

  // A write of `data` at `at` (-1: at the descriptor's offset), or a
  // truncation to `truncate_to`.
  void write_to(int fd, const bytes* data = nullptr, long long at = -1,
                long long truncate_to = -1) {
    auto it = fds.find(fd);
    if (it == fds.end() || it->second.inode < 0) return;
    const int inode = it->second.inode;
    ++r.nodes[size_t(inode)].writes;
    bytes& c = content[inode];
    if (truncate_to >= 0) c.resize(size_t(truncate_to));
    if (data) {
      long long pos = at >= 0 ? at : it->second.append ? (long long)c.size() : *it->second.offset;
      if (c.size() < size_t(pos) + data->size()) c.resize(size_t(pos) + data->size());
      std::copy(data->begin(), data->end(), c.begin() + pos);
      if (at < 0) *it->second.offset = pos + (long long)data->size();
    }
    step s;
    s.kind = step::write;
    s.inode = inode;
    s.content = c;
    r.steps.push_back(s);
  }

  void opened(const std::string& rel, const std::string& flags, int fd) {
    open_fd f;
    if (rel.empty()) {
      fds[fd] = f;
      return;
    }
    f.append = flags.find("O_APPEND") != std::string::npos;
    if (flags.find("O_TMPFILE") != std::string::npos) {
      f.inode = new_node('f');
    } else if (flags.find("O_DIRECTORY") != std::string::npos || rel == ".") {
      f.folder_path = rel;
    } else {
      auto it = live.find(rel);
      if (it == live.end()) {
        live[rel] = new_node('f');
        name_op(step::add, "", rel);
        it = live.find(rel);
      }
      if (r.nodes[size_t(it->second)].kind == 'd')
        f.folder_path = rel;
      else
        f.inode = it->second;
      if (flags.find("O_TRUNC") != std::string::npos) {
        fds[fd] = f;
        write_to(fd, nullptr, -1, 0);
      }
    }
    fds[fd] = f;
  }

  void sync_fd(int fd) {
    auto it = fds.find(fd);
    if (it == fds.end()) return;
    step s;
    if (it->second.inode >= 0) {
      s.kind = step::sync_file;
      s.inode = it->second.inode;
    } else if (!it->second.folder_path.empty()) {
      s.kind = step::sync_folder;
      s.folder = it->second.folder_path == "." ? "" : it->second.folder_path;
    } else {
      return;
    }
    r.steps.push_back(s);
  }

  void renamed(const std::string& from, const std::string& to, bool exchange) {
    if (from.empty() || to.empty() || !live.count(from)) return;
    if (exchange) {
      std::swap(live[from], live[to]);
      name_op(step::exchange, from, to);
      return;
    }
    const int inode = live[from];
    // A folder moves with everything below it.
    std::map<std::string, int> moved;
    for (auto it = live.begin(); it != live.end();) {
      if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = live.begin(); it != live.end();)
      it = (it->first == to || it->first.rfind(to + "/", 0) == 0) ? live.erase(it) : std::next(it);
    for (auto& [k, v] : moved) live[k] = v;
    live[to] = inode;
    name_op(step::rename, from, to);
  }

  void removed(const std::string& rel) {
    if (rel.empty() || !live.count(rel)) return;
    live.erase(rel);
    name_op(step::remove, "", rel);
  }

  void line(const std::string& text) {
    size_t space = text.find(' ');
    if (space == std::string::npos) return;
    while (space < text.size() && text[space] == ' ') ++space;
    const size_t open = text.find('(', space);
    const size_t equals = text.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open) return;
    const size_t close = text.rfind(')', equals);
    if (close == std::string::npos || close < open) return;
    const std::string call = text.substr(space, open - space);
    const std::vector<std::string> a = split_args(text.substr(open + 1, close - open - 1));
    const std::string ret = text.substr(equals + 3);
    if (ret.rfind("-1", 0) == 0 || ret.rfind("?", 0) == 0) return;
    const int result = std::atoi(ret.c_str());
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };

    if (call == "openat" || call == "open" || call == "openat2" || call == "creat") {
      std::string rel, flags;
      if (call == "openat") rel = resolve(arg(0), arg(1)), flags = arg(2);
      if (call == "openat2") rel = resolve(arg(0), arg(1)), flags = arg(2);
      if (call == "open") rel = resolve("AT_FDCWD<" + root + ">", arg(0)), flags = arg(1);
      if (call == "creat") rel = resolve("AT_FDCWD<" + root + ">", arg(0)), flags = "O_CREAT";
      opened(rel, flags, result);
    } else if (call == "write" || call == "pwrite64") {
      const bytes data = decoded(arg(1), size_t(result));
      write_to(fd_of(arg(0)), &data, call == "pwrite64" ? std::atoll(arg(3).c_str()) : -1);
    } else if (call == "ftruncate") {
      write_to(fd_of(arg(0)), nullptr, -1, std::atoll(arg(1).c_str()));
    } else if (call == "lseek") {
      auto it = fds.find(fd_of(arg(0)));
      if (it != fds.end()) *it->second.offset = std::atoll(ret.c_str());
    } else if (call == "writev" || call == "pwritev" || call == "pwritev2" || call == "fallocate") {
      write_to(fd_of(arg(0)));
    } else if (call == "copy_file_range") {
      write_to(fd_of(arg(2)));
    } else if (call == "sendfile") {
      write_to(fd_of(arg(0)));
    } else if (call == "fsync" || call == "fdatasync") {
      sync_fd(fd_of(arg(0)));
    } else if (call == "syncfs" || call == "sync") {
      step s;
      s.kind = step::sync_all;
      r.steps.push_back(s);
    } else if (call == "close") {
      fds.erase(fd_of(arg(0)));
    } else if (call == "dup" || call == "dup2" || call == "dup3" ||
               (call == "fcntl" && arg(1).rfind("F_DUPFD", 0) == 0)) {
      auto it = fds.find(fd_of(arg(0)));
      if (it != fds.end()) fds[result] = it->second;
    } else if (call == "linkat" || call == "link") {
      std::string to =
          call == "link" ? resolve("AT_FDCWD<" + root + ">", arg(1)) : resolve(arg(2), arg(3));
      int inode = -1;
      const std::string from = unquote(call == "link" ? arg(0) : arg(1));
      if (from.rfind("/proc/self/fd/", 0) == 0) {
        auto it = fds.find(std::atoi(from.c_str() + 14));
        if (it != fds.end()) inode = it->second.inode;
      } else if (from.empty()) {
        auto it = fds.find(fd_of(arg(0)));
        if (it != fds.end()) inode = it->second.inode;
      } else {
        const std::string rel =
            call == "link" ? resolve("AT_FDCWD<" + root + ">", arg(0)) : resolve(arg(0), arg(1));
        if (live.count(rel)) inode = live[rel];
      }
      if (to.empty() || inode < 0) return;
      live[to] = inode;
      name_op(step::add, "", to);
    } else if (call == "rename") {
      renamed(resolve("AT_FDCWD<" + root + ">", arg(0)), resolve("AT_FDCWD<" + root + ">", arg(1)),
              false);
    } else if (call == "renameat" || call == "renameat2") {
      renamed(resolve(arg(0), arg(1)), resolve(arg(2), arg(3)),
              arg(4).find("RENAME_EXCHANGE") != std::string::npos);
    } else if (call == "unlink" || call == "rmdir") {
      removed(resolve("AT_FDCWD<" + root + ">", arg(0)));
    } else if (call == "unlinkat") {
      removed(resolve(arg(0), arg(1)));
    } else if (call == "mkdir" || call == "mkdirat") {
      const std::string rel =
          call == "mkdir" ? resolve("AT_FDCWD<" + root + ">", arg(0)) : resolve(arg(0), arg(1));
      if (rel.empty()) return;
      live[rel] = new_node('d');
      name_op(step::add, "", rel);
    } else if (call == "symlink" || call == "symlinkat") {
      const std::string rel =
          call == "symlink" ? resolve("AT_FDCWD<" + root + ">", arg(1)) : resolve(arg(1), arg(2));
      if (rel.empty()) return;
      const int inode = new_node('l');
      r.nodes[size_t(inode)].link = unquote(arg(0));
      live[rel] = inode;
      name_op(step::add, "", rel);
    }
  }
};

void list_folder(const std::string& root, const std::string& rel,
                 std::function<void(const std::string&, const struct stat&)> each) {
  DIR* d = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  for (const std::string& n : names) {
    const std::string p = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat((root + "/" + p).c_str(), &st) != 0) continue;
    each(p, st);
    if (S_ISDIR(st.st_mode)) list_folder(root, p, each);
  }
}

std::string link_of(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, size_t(n));
}

// Runs `program` under strace in `dir` and builds the record.
record record_run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& dir, process_result& result) {
  recorder rec;
  rec.root = normal(dir);
  list_folder(dir, "", [&](const std::string& p, const struct stat& st) {
    node n;
    n.original = true;
    n.mode = st.st_mode & 07777;
    n.mtime = st.st_mtim;
    n.time_known = true;
    n.kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
    if (n.kind == 'f') n.data = read_file(dir + "/" + p), n.data_known = true;
    if (n.kind == 'l') n.link = link_of(dir + "/" + p);
    rec.r.nodes.push_back(n);
    rec.live[p] = int(rec.r.nodes.size()) - 1;
    rec.content[rec.live[p]] = n.data;
  });
  rec.r.names_before = rec.live;
  temp_dir trace_dir;
  const std::string trace = trace_dir.file("trace");
  std::vector<std::string> strace_args = {
      "-f",
      "-qq",
      "-y",
      "-xx",
      "-s",
      "67108864",
      "-o",
      trace,
      "-e",
      "trace=open,openat,openat2,creat,write,pwrite64,lseek,writev,pwritev,pwritev2,ftruncate,"
      "fallocate,copy_file_range,sendfile,fsync,fdatasync,syncfs,sync,close,dup,dup2,dup3,"
      "fcntl,link,linkat,rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,mkdirat,symlink,"
      "symlinkat",
      program};
  strace_args.insert(strace_args.end(), args.begin(), args.end());
#if defined(__SANITIZE_ADDRESS__)
  // The leak check cannot run under ptrace; the other checks still do.
  strace_args.insert(strace_args.begin(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
#endif
  result = run_program("/usr/bin/strace", strace_args, cwd);
  // Joins the halves of a call that another thread interrupted.
  const bytes raw = read_file(trace);
  std::map<std::string, std::string> unfinished;
  std::string text(raw.begin(), raw.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    const std::string pid = l.substr(0, l.find(' '));
    if (l.find("resumed>") == std::string::npos &&
        l.find(" <unfinished ...>") == std::string::npos && l.find('(') == std::string::npos)
      continue;
    if (size_t u = l.find(" <unfinished ...>"); u != std::string::npos) {
      unfinished[pid] = l.substr(0, u);
      // A close gives its descriptor back as it starts, so another thread
      // can be handed the same number before this close is seen to end.
      const size_t call = l.find_first_not_of(' ', pid.size());
      if (l.compare(call, 6, "close(") == 0) {
        rec.line(unfinished[pid] + ") = 0");
        unfinished[pid] = "";
      }
      continue;
    }
    if (size_t res = l.find(" resumed>"); res != std::string::npos && unfinished.count(pid)) {
      const std::string began = unfinished[pid];
      unfinished.erase(pid);
      if (began.empty()) continue;  // a close, counted as it began
      l = began + l.substr(res + 9);
    }
    rec.line(l);
  }
  rec.r.names_after = rec.live;
  for (const auto& [p, inode] : rec.live) {
    node& n = rec.r.nodes[size_t(inode)];
    if (n.original) continue;
    struct stat st;
    if (lstat((dir + "/" + p).c_str(), &st) == 0) {
      n.mode = st.st_mode & 07777;
      n.mtime = st.st_mtim;
      n.time_known = true;
    }
    if (n.kind != 'f') continue;
    n.data = read_file(dir + "/" + p);
    n.data_known = true;
  }
  return rec.r;
}

// ---- the states a power loss leaves ----

// A name in a state: the inode, and whether its data is all there.
struct held {
  int inode = -1;
  bool whole = true;
  long version = -1;  // the step of its last write so far; -1: as it began
  bool operator<(const held& o) const {
    if (inode != o.inode) return inode < o.inode;
    return whole != o.whole ? whole < o.whole : version < o.version;
  }
  bool operator==(const held&) const = default;
};
using state = std::map<std::string, held>;

void apply_name_op(std::map<std::string, int>& names, const step& s) {
  switch (s.what) {
    case step::add:
      if (s.inode >= 0) names[s.to] = s.inode;
      break;
    case step::remove: names.erase(s.to); break;
    case step::rename: {
      if (!names.count(s.from)) break;  // its source never reached the disk
      std::map<std::string, int> moved;
      for (auto it = names.begin(); it != names.end();) {
        if (it->first == s.from || it->first.rfind(s.from + "/", 0) == 0) {
          moved[s.to + it->first.substr(s.from.size())] = it->second;
          it = names.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = names.begin(); it != names.end();)
        it = (it->first == s.to || it->first.rfind(s.to + "/", 0) == 0) ? names.erase(it)
                                                                        : std::next(it);
      for (auto& [k, v] : moved) names[k] = v;
      break;
    }
    case step::exchange:
      if (names.count(s.from) && names.count(s.to)) std::swap(names[s.from], names[s.to]);
      break;
  }
}

struct power_loss_counts {
  long crash_points = 0, states = 0, distinct = 0;
};

// Every state after each step: calls `each` once per distinct state.
void for_each_state(const record& r, power_loss_counts& counts,
                    const std::function<void(const state&, const std::string&)>& each) {
  std::set<state> seen;
  for (size_t k = 0; k <= r.steps.size(); ++k) {
    ++counts.crash_points;
    // Which name ops and which writes are durable after the first k steps.
    std::vector<bool> durable(k, false);
    for (size_t i = 0; i < k; ++i) {
      const step& s = r.steps[i];
      if (s.kind == step::sync_all) {
        for (size_t j = 0; j < i; ++j) durable[j] = true;
      } else if (s.kind == step::sync_file) {
        for (size_t j = 0; j < i; ++j)
          if (r.steps[j].kind == step::write && r.steps[j].inode == s.inode) durable[j] = true;
      } else if (s.kind == step::sync_folder) {
        for (size_t j = 0; j < i; ++j)
          if (r.steps[j].kind == step::name_op &&
              (r.steps[j].folder == s.folder || folder_of_path(r.steps[j].from) == s.folder))
            durable[j] = true;
      }
      if (s.kind != step::write && s.kind != step::name_op) durable[i] = true;
    }
    std::vector<size_t> loose_ops;      // name ops that may be lost
    std::set<int> loose_inodes;         // inodes with writes that may be lost
    std::map<int, long> writes_so_far;  // per inode, up to k
    std::map<int, long> last_write;     // per inode, up to k
    for (size_t i = 0; i < k; ++i) {
      const step& s = r.steps[i];
      if (s.kind == step::name_op && !durable[i]) loose_ops.push_back(i);
      if (s.kind == step::write) {
        ++writes_so_far[s.inode];
        last_write[s.inode] = long(i);
        if (!durable[i]) loose_inodes.insert(s.inode);
      }
    }
    // Any subset of the loose name ops (in order); with many, every prefix
    // and every single one left out.
    std::vector<std::vector<bool>> op_choices;
    const size_t n = loose_ops.size();
    if (n <= 8) {
      for (unsigned m = 0; m < (1u << n); ++m) {
        std::vector<bool> keep(n);
        for (size_t b = 0; b < n; ++b) keep[b] = (m >> b) & 1;
        op_choices.push_back(keep);
      }
    } else {
      for (size_t p = 0; p <= n; ++p) {
        std::vector<bool> keep(n);
        for (size_t b = 0; b < p; ++b) keep[b] = true;
        op_choices.push_back(keep);
        std::vector<bool> all_but(n, true);
        if (p < n) all_but[p] = false;
        op_choices.push_back(all_but);
      }
    }
    // Which files keep all their data: all, or none of those with writes
    // since their last sync. Each name is judged on its own, and a name is
    // only worse off for a torn file, so losing all covers every subset.
    const std::vector<int> torn_candidates(loose_inodes.begin(), loose_inodes.end());
    const size_t t = torn_candidates.size();
    std::vector<std::vector<bool>> data_choices = {std::vector<bool>(t, false)};
    if (t > 0) data_choices.push_back(std::vector<bool>(t, true));
    for (const std::vector<bool>& keep : op_choices) {
      std::map<std::string, int> names = r.names_before;
      size_t loose_at = 0;
      for (size_t i = 0; i < k; ++i) {
        if (r.steps[i].kind != step::name_op) continue;
        if (!durable[i] && !keep[loose_at++]) continue;
        apply_name_op(names, r.steps[i]);
      }
      for (const std::vector<bool>& torn : data_choices) {
        ++counts.states;
        state st;
        for (const auto& [p, inode] : names) {
          held h{inode, true, last_write.count(inode) ? last_write[inode] : -1};
          const node& nd = r.nodes[size_t(inode)];
          // Not all its data yet: written on after this point, or some of
          // it lost.
          if (nd.kind == 'f' && writes_so_far[inode] != nd.writes) h.whole = false;
          for (size_t b = 0; b < t; ++b)
            if (torn_candidates[b] == inode && torn[b]) h.whole = false;
          st[p] = h;
        }
        if (!seen.insert(st).second) continue;
        ++counts.distinct;
        each(st, "power loss after step " + std::to_string(k) + " of " +
                     std::to_string(r.steps.size()));
      }
    }
  }
}

// A program's own hidden file: a temporary file of a replacement, or the
// stage and the journal of a tree update.
bool is_hidden_temporary(const std::string& path) {
  const std::string base = path.substr(path.rfind('/') + 1);
  return is_temporary_name(base) || base == journal_name || base == journal_temp_name ||
         path.find(stage_folder_name) != std::string::npos;
}

// Every name the user sees holds what it held before the run, or what it
// holds after it, whole; a created patch file may also be there empty.
// Returns what is wrong, "" when nothing.
std::string problems_in(const record& r, const state& st) {
  std::string problems;
  std::set<std::string> names;
  for (const auto& [p, h] : st) names.insert(p);
  for (const auto& [p, i] : r.names_before) names.insert(p);
  for (const auto& [p, i] : r.names_after) names.insert(p);
  for (const std::string& p : names) {
    if (is_hidden_temporary(p)) continue;
    const auto now = st.find(p);
    const auto before = r.names_before.find(p);
    const auto after = r.names_after.find(p);
    if (now == st.end()) {
      // Once a tree update's journal is on the disk the update is decided,
      // and the next run puts every path in place.
      if (before != r.names_before.end() && after != r.names_after.end() && !st.count(journal_name))
        problems += p + " is missing; ";
      continue;
    }
    const held h = now->second;
    const node& nd = r.nodes[size_t(h.inode)];
    if (before != r.names_before.end() && before->second == h.inode) continue;  // as it was
    if (after != r.names_after.end() && after->second == h.inode) {
      if (!h.whole) problems += p + " holds its new content torn; ";
      continue;
    }
    // The empty file a run creates for its lock, before the new version.
    if (nd.kind == 'f' && nd.writes == 0 && before == r.names_before.end()) continue;
    // A folder that exists before and after under other inode numbers is
    // still the same folder for the user.
    if (nd.kind == 'd') continue;
    problems += p + " holds a file that is neither its old nor its new one; ";
  }
  return problems;
}

long last_write_of(const record& r, int inode) {
  for (size_t i = r.steps.size(); i-- > 0;)
    if (r.steps[i].kind == step::write && r.steps[i].inode == inode) return long(i);
  return -1;
}

// Builds the state in `dir`: whole files with their content, torn ones
// with half of it, every path with its mode and time as before the run or,
// for what the run made, as at its end.
void build_state(const record& r, const state& st, const std::string& dir) {
  std::vector<std::string> built;
  std::set<std::string> built_folders;
  for (const auto& [p, h] : st) {
    const node& nd = r.nodes[size_t(h.inode)];
    const std::string path = dir + "/" + p;
    // A name whose folder never reached the disk cannot be there.
    const std::string parent = folder_of_path(p);
    if (!parent.empty() && !built_folders.count(parent)) continue;
    if (nd.kind == 'd') {
      mkdir(path.c_str(), 0755);
      chmod(path.c_str(), nd.mode);
      built_folders.insert(p);
    } else if (nd.kind == 'l') {
      if (symlink(nd.link.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << p;
    } else {
      // Its content as the run had written it so far.
      bytes data = h.version >= 0 && h.version == last_write_of(r, h.inode) && nd.data_known
                       ? nd.data
                   : h.version >= 0 ? r.steps[size_t(h.version)].content
                   : nd.original    ? nd.data
                                    : bytes{};
      if (!h.whole) data.resize(data.size() / 2);
      write_file(path, data);
      chmod(path.c_str(), nd.mode);
    }
    built.push_back(p);
  }
  // Deepest first, once every name is made: a name made moves its
  // folder's time.
  for (auto it = built.rbegin(); it != built.rend(); ++it) {
    const node& nd = r.nodes[size_t(st.at(*it).inode)];
    if (!nd.time_known) continue;
    const decltype(stat::st_mtim) times[2] = {{0, UTIME_OMIT}, nd.mtime};
    utimensat(AT_FDCWD, (dir + "/" + *it).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

std::set<std::string> hidden_names_in(const std::string& dir) {
  std::set<std::string> found;
  list_folder(dir, "", [&](const std::string& p, const struct stat&) {
    if (is_hidden_temporary(p)) found.insert(p);
  });
  return found;
}

// ---- the runs ----

struct loss_form {
  std::string name;
  bool quorin;
  std::vector<std::string> args;
  std::string root;  // the folder recorded, below the run's folder ("": that folder)
  std::function<void(const std::string&)> prepare;
  // The next run in a state, and the check of what it leaves.
  std::vector<std::string> next_args;
  std::function<void(const std::string&, const process_result&, const std::string&)> check_next;
};

struct pair_data {
  bytes old1, new1, old2, new2, old3, new3;
  bytes patch1;  // old1 -> new1
};

const pair_data& pairs() {
  static const pair_data p = [] {
    pair_data d;
    rng r(99);
    d.old1 = structured_bytes(r, 200000);
    d.new1 = edited_copy(r, d.old1, 12);
    d.old2 = structured_bytes(r, 150000);
    d.new2 = edited_copy(r, d.old2, 12);
    d.old3 = structured_bytes(r, 100000);
    d.new3 = edited_copy(r, d.old3, 12);
    temp_dir dir;
    write_file(dir.file("old1"), d.old1);
    write_file(dir.file("new1"), d.new1);
    if (run_program(morlaxen_path(), {"old1", "new1", "patch"}, dir.path).exit_code != 0)
      std::abort();
    d.patch1 = read_file(dir.file("patch"));
    return d;
  }();
  return p;
}

void write_pairs(const std::string& dir) {
  const pair_data& d = pairs();
  write_file(dir + "/old1", d.old1);
  write_file(dir + "/new1", d.new1);
  write_file(dir + "/old2", d.old2);
  write_file(dir + "/new2", d.new2);
  write_file(dir + "/old3", d.old3);
  write_file(dir + "/new3", d.new3);
}

// The patch file rebuilds each of `olds` into its new file.
void expect_patch_rebuilds(const std::string& dir, const std::vector<std::pair<bytes, bytes>>& olds,
                           const std::string& why) {
  for (const auto& [old_data, new_data] : olds) {
    temp_dir q;
    write_file(q.file("old"), old_data);
    write_file(q.file("patch"), read_file(dir + "/patch"));
    process_result r = run_program(quorin_path(), {"old", "out", "patch"}, q.path);
    ASSERT_EQ(r.exit_code, 0) << why << "\n" << r.out;
    EXPECT_EQ(read_file(q.file("out")), new_data) << why;
  }
}

// An old and a new tree and the tree patch between them, made once.
const temp_dir& trees() {
  static const temp_dir* t = [] {
    temp_dir* d = new temp_dir;
    mkdir(d->file("old").c_str(), 0755);
    mkdir(d->file("new").c_str(), 0755);
    make_tree_pair(d->file("old"), d->file("new"));
    process_result m = run_program(morlaxen_tree_path(), {"old", "new", "update.mlt"}, d->path);
    if (m.exit_code != 0) std::abort();
    return d;
  }();
  return *t;
}

std::vector<loss_form> forms() {
  const pair_data& d = pairs();
  std::vector<loss_form> f;
  // Morlaxen creating the patch file; next, another entry.
  f.push_back({"morlaxen creating",
               false,
               {"old1", "new1", "patch"},
               "",
               write_pairs,
               {"old2", "new2", "patch"},
               [&d](const std::string& dir, const process_result& r, const std::string& why) {
                 ASSERT_EQ(r.exit_code, 0) << why << "\n" << r.out;
                 expect_patch_rebuilds(dir, {{d.old2, d.new2}}, why);
               }});
  f.push_back({"morlaxen appending",
               false,
               {"old2", "new2", "patch"},
               "",
               [&d](const std::string& dir) {
                 write_pairs(dir);
                 write_file(dir + "/patch", d.patch1);
               },
               {"old3", "new3", "patch"},
               [&d](const std::string& dir, const process_result& r, const std::string& why) {
                 ASSERT_EQ(r.exit_code, 0) << why << "\n" << r.out;
                 expect_patch_rebuilds(dir, {{d.old1, d.new1}, {d.old3, d.new3}}, why);
               }});
  auto quorin_prepare = [&d](const std::string& target) {
    return [&d, target](const std::string& dir) {
      write_file(dir + "/old1", d.old1);
      write_file(dir + "/patch", d.patch1);
      mkdir((dir + "/tree").c_str(), 0755);
      if (!target.empty()) write_file(dir + "/" + target, d.old1);
    };
  };
  auto quorin_check = [&d](const std::string& target) {
    return [&d, target](const std::string& dir, const process_result& r, const std::string& why) {
      ASSERT_EQ(r.exit_code, 0) << why << "\n" << r.out;
      EXPECT_EQ(read_file(dir + "/" + target), d.new1) << why;
    };
  };
  f.push_back({"quorin into another name",
               true,
               {"old1", "target", "patch"},
               "",
               quorin_prepare(""),
               {"old1", "target", "patch"},
               quorin_check("target")});
  f.push_back({"quorin in place",
               true,
               {"target", "target", "patch"},
               "",
               quorin_prepare("target"),
               {"target", "target", "patch"},
               quorin_check("target")});
  f.push_back({"quorin folder",
               true,
               {"patch", "UPDATE", "tree"},
               "",
               quorin_prepare("tree/target"),
               {"patch", "UPDATE", "tree"},
               quorin_check("tree/target")});
  // A tree patch applied to a tree: every kind of change, through a stage
  // and a journal.
  f.push_back(
      {"tree patch apply",
       true,
       {"update.mlt", "UPDATE", "app"},
       "app",
       [](const std::string& dir) {
         copy_tree(trees().path + "/old", dir + "/app");
         write_file(dir + "/update.mlt", read_file(trees().file("update.mlt")));
       },
       {"update.mlt", "UPDATE", "app"},
       [](const std::string& dir, const process_result& r, const std::string& why) {
         ASSERT_EQ(r.exit_code, 0) << why << "\n" << r.out << r.err;
         // Bytes, kinds, modes, link targets and times.
         EXPECT_EQ(tree_difference(walk_tree(dir + "/app"), walk_tree(trees().file("new"))), "")
             << why << "\n"
             << r.out;
         // No run holds the tree's lock any more.
         const int fd = open((dir + "/app").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << why;
         close(fd);
       }});
  return f;
}

void run_power_loss(const loss_form& form) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  temp_dir dir;
  form.prepare(dir.path);
  const std::string root = form.root.empty() ? dir.path : dir.path + "/" + form.root;
  process_result run;
  const record r =
      record_run(form.quorin ? quorin_path() : morlaxen_path(), form.args, dir.path, root, run);
  ASSERT_EQ(run.exit_code, 0) << form.name << "\n" << run.out << run.err;
  ASSERT_FALSE(r.steps.empty()) << form.name;
  {
    long names = 0, writes = 0, syncs = 0;
    for (const step& x : r.steps) {
      names += x.kind == step::name_op;
      writes += x.kind == step::write;
      syncs += x.kind != step::name_op && x.kind != step::write;
    }
    std::printf("%s: %ld folder changes, %ld writes, %ld syncs\n", form.name.c_str(), names, writes,
                syncs);
    std::fflush(stdout);
  }
  power_loss_counts counts;
  std::atomic<long> next_runs{0};
  std::vector<std::pair<state, std::string>> distinct;
  for_each_state(r, counts, [&](const state& st, const std::string& when) {
    EXPECT_EQ(problems_in(r, st), "") << form.name << ", " << when;
    distinct.push_back({st, when});
  });
  // The next run in every distinct state, a few at a time; under the
  // sanitizers, whose runs take some ten times as long, a tree update's
  // thousands in every third of them (an even spread over the run's steps,
  // the last state included).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const size_t every = distinct.size() > 240 ? 3 : 1;
#else
  const size_t every = 1;
#endif
  std::atomic<size_t> next_state{0};
  auto next_runs_in_turn = [&] {
    for (size_t n; (n = next_state++) * every < distinct.size() + every - 1;) {
      const size_t i = std::min(n * every, distinct.size() - 1);
      const state& st = distinct[i].first;
      const std::string why = form.name + ", " + distinct[i].second;
      temp_dir next;
      // The files beside a recorded folder (the tree patch) as they were.
      if (!form.root.empty()) {
        for (const std::string& n : folder_names(dir.path))
          if (n != form.root) write_file(next.file(n), read_file(dir.file(n)));
        mkdir(next.file(form.root).c_str(), 0755);
      }
      const std::string next_root = form.root.empty() ? next.path : next.file(form.root);
      build_state(r, st, next_root);
      process_result again =
          run_program(form.quorin ? quorin_path() : morlaxen_path(), form.next_args, next.path);
      ++next_runs;
      form.check_next(next.path, again, why);
      EXPECT_EQ(hidden_names_in(next_root), std::set<std::string>{})
          << why << " (after the next run)";
    }
  };
  std::vector<std::thread> crew;
  for (int t = 0; t < 4; ++t) crew.emplace_back(next_runs_in_turn);
  for (std::thread& t : crew) t.join();
  std::printf(
      "%s: %zu steps recorded, %ld crash points, %ld power-loss states (%ld distinct), "
      "%ld next runs\n",
      form.name.c_str(), r.steps.size(), counts.crash_points, counts.states, counts.distinct,
      next_runs.load());
}

// The model finds what a power loss does to a writer that does not sync:
// renamed unsynced, the new name may hold a torn file; synced first, never.
TEST(PowerLossModel, FindsATornFileOfAWriterThatDoesNotSync) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  const std::string temp = ".target.morlaxen-abcdef";
  for (bool syncs : {false, true}) {
    temp_dir dir;
    write_file(dir.file("target"), "old content");
    const std::string script = "printf 'new content' > " + temp +
                               (syncs ? " && sync " + temp : "") + " && mv " + temp + " target" +
                               (syncs ? " && sync ." : "");
    process_result run;
    const record r = record_run("/bin/sh", {"-c", script}, dir.path, dir.path, run);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    power_loss_counts counts;
    long wrong = 0;
    for_each_state(r, counts, [&](const state& st, const std::string&) {
      if (!problems_in(r, st).empty()) ++wrong;
    });
    if (syncs)
      EXPECT_EQ(wrong, 0) << counts.distinct << " states";
    else
      EXPECT_GT(wrong, 0) << counts.distinct << " states";
  }
}

class PowerLoss : public ::testing::TestWithParam<size_t> {};

TEST_P(PowerLoss, EveryNameIsOldOrNewAndTheNextRunFinishes) { run_power_loss(forms()[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Runs, PowerLoss, ::testing::Range(size_t(0), size_t(6)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string n = forms()[info.param].name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
