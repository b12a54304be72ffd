#include "support/tree_pair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/files.h"
#include "support/generate.h"

namespace fs = std::filesystem;

namespace {

// The time of a file as the kernel's time calls take it, to the nanosecond.
using file_time = decltype(stat::st_mtim);

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

void walk(const std::string& root, const std::string& rel, tree_listing& out) {
  for (const auto& e : fs::directory_iterator(rel.empty() ? root : root + "/" + rel)) {
    std::string name = e.path().filename().string();
    std::string path = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + path;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) throw std::runtime_error("lstat " + full);
    tree_entry t;
    t.mtime_sec = st.st_mtim.tv_sec;
    t.mtime_nsec = st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
      t.kind = 'l';
      t.data = fs::read_symlink(full).string();
    } else if (S_ISDIR(st.st_mode)) {
      t.kind = 'd';
      t.mode = st.st_mode & 07777;
    } else {
      t.kind = 'f';
      t.mode = st.st_mode & 07777;
      t.data = as_text(read_file(full));
    }
    out[path] = t;
    if (t.kind == 'd') walk(root, path, out);
  }
}

void put(const std::string& path, const std::string& data, unsigned mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  write_file(path, data);
  chmod(path.c_str(), mode);
}

void set_time(const std::string& path, long long sec, long nsec) {
  file_time ts[2] = {{time_t(sec), nsec}, {time_t(sec), nsec}};
  utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Times that differ per path and tree, so that a time left behind shows.
void stamp_times(const std::string& root, long long base) {
  tree_listing l = walk_tree(root);
  long long n = 0;
  // Deepest first: setting a file's time does not move its folder's.
  for (auto it = l.rbegin(); it != l.rend(); ++it) {
    ++n;
    set_time(root + "/" + it->first, base + 1000 * n, long(n * 7919 % 1000000000));
  }
}

}  // namespace

tree_listing walk_tree(const std::string& root) {
  tree_listing out;
  walk(root, "", out);
  return out;
}

std::string tree_difference(const tree_listing& a, const tree_listing& b) {
  std::string out;
  for (const auto& [path, e] : a) {
    auto it = b.find(path);
    if (it == b.end()) {
      out += "only in first: " + path + "\n";
    } else if (!(it->second == e)) {
      const tree_entry& f = it->second;
      out += "differs: " + path + " kind " + e.kind + "/" + f.kind + " mode " +
             std::to_string(e.mode) + "/" + std::to_string(f.mode) + " mtime " +
             std::to_string(e.mtime_sec) + "." + std::to_string(e.mtime_nsec) + "/" +
             std::to_string(f.mtime_sec) + "." + std::to_string(f.mtime_nsec) +
             (e.data == f.data ? "" : " data") + "\n";
    }
  }
  for (const auto& [path, e] : b)
    if (!a.count(path)) out += "only in second: " + path + "\n";
  return out;
}

void make_tree_pair(const std::string& o, const std::string& n, int scale) {
  rng r(23);
  auto text = [&](size_t size) {
    bytes b = structured_bytes(r, size);
    return as_text(b);
  };
  auto edited = [&](const std::string& s, int edits) {
    bytes b(s.begin(), s.end());
    return as_text(edited_copy(r, b, edits));
  };
  // Nested folders with changed files.
  for (int i = 0; i < 4 * scale; ++i) {
    std::string p = "a/b/c" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".js";
    std::string old = text(3000 + 97 * size_t(i));
    put(o + "/" + p, old);
    put(n + "/" + p, edited(old, 3));
  }
  put(o + "/a/b/unchanged.txt", "the same in both\n");
  put(n + "/a/b/unchanged.txt", "the same in both\n");
  // Added and removed.
  put(n + "/added/new file.bin", text(5000));
  put(o + "/gone.txt", "removed in the new tree\n");
  // Renamed (same bytes) and moved with a change (same name).
  std::string big = text(200000);
  put(o + "/big.dat", big);
  put(n + "/big-renamed.dat", big);
  std::string util = text(40000);
  put(o + "/lib/util.js", util);
  put(n + "/src/lib/util.js", edited(util, 2));
  // Renamed with a small change (a near-exact move).
  std::string parser = text(30000);
  put(o + "/esm/parser-babel.mjs", parser);
  put(n + "/plugins/babel.js", edited(parser, 2));
  // Mode only.
  put(o + "/script.sh", "#!/bin/sh\necho hi\n", 0644);
  put(n + "/script.sh", "#!/bin/sh\necho hi\n", 0755);
  // Identical old files with different new files.
  std::string same = text(6000);
  put(o + "/copy1.txt", same);
  put(o + "/copy2.txt", same);
  put(n + "/copy1.txt", edited(same, 2));
  put(n + "/copy2.txt", edited(same, 4));
  // Empty files, one of which gets bytes.
  put(o + "/empty1", "");
  put(o + "/empty2", "");
  put(n + "/empty1", "");
  put(n + "/empty2", "now with bytes\n");
  put(n + "/empty-new", "");
  // A rotated log: the new CHANGELOG.prev is the old CHANGELOG.
  std::string log_old = "v1 " + text(3000);
  put(o + "/CHANGELOG", log_old);
  put(o + "/CHANGELOG.prev", "v0 " + text(2000));
  put(n + "/CHANGELOG", "v2 " + edited(log_old, 2));
  put(n + "/CHANGELOG.prev", log_old);
  // Symbolic links: one changed, one added, one removed, one file in place of a link.
  fs::create_directories(o + "/links");
  fs::create_directories(n + "/links");
  fs::create_symlink("../copy1.txt", o + "/links/current");
  fs::create_symlink("../copy2.txt", n + "/links/current");
  fs::create_symlink("nowhere", n + "/links/dangling new");
  fs::create_symlink("../gone.txt", o + "/links/old");
  fs::create_symlink("x", o + "/links/was link");
  put(n + "/links/was link", "a file now\n");
  // Empty folders, new and removed; a folder that becomes a file and back.
  fs::create_directories(n + "/empty folder/inner");
  fs::create_directories(o + "/old empty");
  put(o + "/turns/into file/x.txt", "in a folder\n");
  put(n + "/turns/into file", "a file where the folder was\n");
  put(o + "/was file", "a file\n");
  put(n + "/was file/y.txt", "in a folder where the file was\n");
  // Names with spaces and a newline.
  put(o + "/with space.txt", "old spaced\n");
  put(n + "/with space.txt", "new spaced\n");
  put(o + "/new\nline.txt", "old newline\n");
  put(n + "/new\nline.txt", "new newline\n");
  stamp_times(o, 1600000000);
  stamp_times(n, 1700000000);
  // The unchanged paths keep their times.
  for (const char* p : {"a/b/unchanged.txt"}) {
    struct stat st;
    lstat((o + "/" + p).c_str(), &st);
    set_time(n + "/" + p, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
}

void make_frame_pair(const std::string& o, const std::string& n) {
  rng r(41);
  // Words, as in source code and maps, which entropy coding packs well.
  static const char* const words[] = {"function", "return", "var",  "this", "node",     "elem",
                                      "context",  "length", "push", "(",    ")",        "{",
                                      "}",        ";",      "\n",   "\t",   "selector", "match",
                                      "=",        "+",      "i",    "j"};
  auto text = [&](size_t size) {
    std::string t;
    while (t.size() < size) {
      t += words[r.below(sizeof words / sizeof *words)];
      t += ' ';
    }
    return t;
  };
  auto edited = [&](const std::string& s, int edits) {
    bytes b(s.begin(), s.end());
    return as_text(edited_copy(r, b, edits));
  };
  const std::string sizzle = text(60000);
  put(o + "/lib/sizzle.js", sizzle);
  put(o + "/src/selector.js", "export default {};\n");
  // Rewritten as a module: every "var" a "let", the code otherwise kept.
  std::string module = edited(sizzle, 6);
  for (size_t at; (at = module.find("var ")) != std::string::npos;) module.replace(at, 4, "let ");
  put(n + "/src/selector.js", module);
  const std::string map_old = text(50000);
  put(o + "/dist/a.map", map_old);
  put(o + "/dist/b.map", edited(map_old, 20));
  const std::string map_new = edited(map_old, 30) + text(30000);
  put(n + "/dist/a.map", map_new);
  put(n + "/dist/b.map", edited(map_new, 3));
  put(o + "/keep.txt", "kept as it is\n");
  put(n + "/keep.txt", "kept as it is\n");
  stamp_times(o, 1600000000);
  stamp_times(n, 1700000000);
  struct stat st;
  lstat((o + "/keep.txt").c_str(), &st);
  set_time(n + "/keep.txt", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void copy_tree(const std::string& from, const std::string& to) {
  std::string cmd = "cp -a '" + from + "' '" + to + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd);
}
