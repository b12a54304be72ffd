// Extended attributes across an update, on the built binaries, for every
// way a file is replaced: Morlaxen appending to its patch file, Quorin in
// place, in the folder form and through a tree patch. `user.` attributes
// and the access ACL stay; a file capability does not; an ACL the folder
// would hand down is not added to a file that had none; and where an
// attribute cannot be carried the file is left as it was and the run says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/seams.h"
#include "morlaxen/run_driver.h"
#include "quorin/apply.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

// The time of a file as the kernel's time calls take it, to the nanosecond.
using file_time = decltype(stat::st_mtim);

namespace fs = std::filesystem;

using attribute_map = std::map<std::string, std::string>;

// Every extended attribute of a file, by name.
attribute_map attributes_of(const std::string& path) {
  attribute_map out;
  std::vector<char> names(65536);
  const ssize_t n = listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; n > 0 && at < n; at += ssize_t(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    std::vector<char> value(65536);
    const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) out[name] = std::string(value.data(), size_t(got));
  }
  return out;
}

bool set_attribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// A POSIX ACL as the kernel stores it in system.posix_acl_*: a version
// word, then tag, permissions and id per entry, in the kernel's order.
struct acl_entry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
std::string acl_bytes(const std::vector<acl_entry>& entries) {
  std::string out;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const acl_entry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}
constexpr uint32_t no_id = 0xFFFFFFFFu;
// rw- for the owner, r-- for user 1234 and the group, nothing for others.
const std::string file_acl =
    acl_bytes({{1, 6, no_id}, {2, 4, 1234}, {4, 4, no_id}, {0x10, 4, no_id}, {0x20, 0, no_id}});
// What a folder hands down: rwx for user 1234 too.
const std::string folder_default_acl =
    acl_bytes({{1, 7, no_id}, {2, 7, 1234}, {4, 5, no_id}, {0x10, 7, no_id}, {0x20, 5, no_id}});
// A file capability (version 2): cap_net_raw, permitted and effective.
const std::string capability = [] {
  std::string c;
  const uint32_t words[5] = {0x02000001u, 1u << 13, 0, 0, 0};
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) c += char((w >> (8 * i)) & 0xFF);
  return c;
}();

const std::string binary_value = std::string("a\0b\xff\n", 5);

// A folder whose file system takes `user.` attributes: a temporary folder,
// else one in the build folder (/tmp may be a tmpfs without them). Empty,
// with `why`, where neither does.
struct xattr_dir {
  temp_dir tmp;
  std::string path;
  std::string why;
  xattr_dir() {
    std::vector<std::string> bases = {tmp.path};
    std::error_code ec;
    const std::string build = std::string(INSTALL_BUILD_DIR) + "/attributes-test";
    fs::create_directories(build, ec);
    char tmpl[4096];
    std::snprintf(tmpl, sizeof tmpl, "%s/run-XXXXXX", build.c_str());
    if (!ec && mkdtemp(tmpl)) bases.push_back(tmpl);
    for (const std::string& b : bases) {
      const std::string probe = b + "/probe";
      write_file(probe, std::string("x"));
      const bool ok = set_attribute(probe, "user.probe", "1");
      const int e = errno;
      unlink(probe.c_str());
      if (ok) {
        path = b;
        break;
      }
      why += b + ": " + std::strerror(e) + "; ";
    }
    for (size_t i = 1; i < bases.size(); ++i)
      if (bases[i] != path) fs::remove_all(bases[i], ec);
  }
  ~xattr_dir() {
    std::error_code ec;
    if (path != tmp.path) fs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

#define SKIP_WITHOUT_USER_XATTRS(d) \
  if ((d).path.empty())             \
  GTEST_SKIP() << "no folder on a file system with user extended attributes (" << (d).why << ")"

enum class way { morlaxen_append, quorin_in_place, quorin_folder, tree_patch };

const char* way_name(way w) {
  switch (w) {
    case way::morlaxen_append: return "MorlaxenAppending";
    case way::quorin_in_place: return "QuorinInPlace";
    case way::quorin_folder: return "QuorinFolderForm";
    case way::tree_patch: return "TreePatch";
  }
  return "";
}

// One update of one file, prepared in a folder: `target` is the file that
// gets a new version, `folder` the folder that holds it.
struct update_setup {
  std::string folder;
  std::string target;
  std::vector<std::string> args;  // of the run that replaces it
  std::string program;
  bytes new_contents;  // what target holds afterwards (Morlaxen: empty, the patch only grows)
};

void make_old_and_new(const std::string& dir, bytes& old_data, bytes& new_data, uint64_t seed) {
  rng r(seed);
  old_data = structured_bytes(r, 40000);
  new_data = edited_copy(r, old_data, 20);
  write_file(dir + "/old", old_data);
  write_file(dir + "/new", new_data);
}

update_setup prepare(way w, const std::string& dir) {
  update_setup s;
  bytes old_data, new_data;
  make_old_and_new(dir, old_data, new_data, 11);
  const auto make_patch = [&](const std::vector<std::string>& args) {
    process_result m = run_program(morlaxen_path(), args, dir);
    EXPECT_EQ(m.exit_code, 0) << m.out << m.err;
  };
  switch (w) {
    case way::morlaxen_append: {
      make_patch({"old", "new", "p.mlx"});
      rng r(12);
      write_file(dir + "/old2", edited_copy(r, old_data, 7));
      s.folder = dir;
      s.target = dir + "/p.mlx";
      s.program = "morlaxen";
      s.args = {"old2", "new", "p.mlx"};
      break;
    }
    case way::quorin_in_place:
      make_patch({"old", "new", "p.mlx"});
      s.folder = dir;
      s.target = dir + "/old";
      s.program = "quorin";
      s.args = {"old", "old", "p.mlx"};
      s.new_contents = new_data;
      break;
    case way::quorin_folder:
      make_patch({"old", "new", "p.mlx"});
      fs::create_directories(dir + "/app");
      write_file(dir + "/app/f", old_data);
      s.folder = dir + "/app";
      s.target = dir + "/app/f";
      s.program = "quorin";
      s.args = {"p.mlx", "UPDATE", "app"};
      s.new_contents = new_data;
      break;
    case way::tree_patch: {
      for (const char* t : {"/tree_old", "/tree_new", "/app"}) fs::create_directories(dir + t);
      write_file(dir + "/tree_old/f", old_data);
      write_file(dir + "/tree_new/f", new_data);
      write_file(dir + "/app/f", old_data);
      // Same times, and the mode the ACL below gives, so that the tree
      // patch changes the content alone (it sets the mode it records).
      for (const char* t : {"/tree_old/f", "/tree_new/f", "/app/f"}) {
        chmod((dir + t).c_str(), 0640);
        const file_time times[2] = {{1000000, 0}, {1000000, 0}};
        utimensat(AT_FDCWD, (dir + t).c_str(), times, 0);
      }
      process_result m = run_program(morlaxen_tree_path(), {"tree_old", "tree_new", "t.mlt"}, dir);
      EXPECT_EQ(m.exit_code, 0) << m.out << m.err;
      s.folder = dir + "/app";
      s.target = dir + "/app/f";
      s.program = "quorin";
      s.args = {"t.mlt", "UPDATE", "app"};
      s.new_contents = new_data;
      break;
    }
  }
  return s;
}

process_result run_update(const update_setup& s, const std::string& dir) {
  return run_program(s.program == "quorin" ? quorin_path() : morlaxen_path(), s.args, dir);
}

class AttributesKept : public ::testing::TestWithParam<way> {};

TEST_P(AttributesKept, UserAttributesAndTheAclStayTheCapabilityGoes) {
  xattr_dir d;
  SKIP_WITHOUT_USER_XATTRS(d);
  const update_setup s = prepare(GetParam(), d.path);
  ASSERT_TRUE(set_attribute(s.target, "user.origin", "kept"));
  ASSERT_TRUE(set_attribute(s.target, "user.binary", binary_value));
  const bool acl = set_attribute(s.target, "system.posix_acl_access", file_acl);
  const bool cap = set_attribute(s.target, "security.capability", capability);
  const bytes before = read_file(s.target);
  struct stat st_before {};
  ASSERT_EQ(stat(s.target.c_str(), &st_before), 0);

  process_result r = run_update(s, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  struct stat st_after {};
  ASSERT_EQ(stat(s.target.c_str(), &st_after), 0);
  EXPECT_NE(st_after.st_ino, st_before.st_ino) << "the file was not replaced";
  if (s.new_contents.empty())
    EXPECT_GT(read_file(s.target).size(), before.size());
  else
    EXPECT_EQ(read_file(s.target), s.new_contents);
  const attribute_map after = attributes_of(s.target);
  EXPECT_EQ(after.count("user.origin") ? after.at("user.origin") : "(none)", "kept");
  EXPECT_EQ(after.count("user.binary") ? after.at("user.binary") : "(none)", binary_value);
  if (acl) {
    EXPECT_EQ(after.count("system.posix_acl_access") ? after.at("system.posix_acl_access") : "",
              file_acl);
    EXPECT_EQ(st_after.st_mode & 07777, st_before.st_mode & 07777);
  } else {
    std::printf("(no ACL on this file system: %s)\n", std::strerror(errno));
  }
  if (cap)
    EXPECT_EQ(after.count("security.capability"), 0u) << "a file capability was carried over";
  else
    std::printf("(no file capability can be set here)\n");
}

TEST_P(AttributesKept, NoAclIsAddedFromTheFolder) {
  xattr_dir d;
  SKIP_WITHOUT_USER_XATTRS(d);
  const update_setup s = prepare(GetParam(), d.path);
  ASSERT_TRUE(set_attribute(s.target, "user.origin", "kept"));
  if (!set_attribute(s.folder, "system.posix_acl_default", folder_default_acl))
    GTEST_SKIP() << "no default ACL on this file system: " << std::strerror(errno);
  ASSERT_EQ(attributes_of(s.target).count("system.posix_acl_access"), 0u);
  struct stat st_before {};
  ASSERT_EQ(stat(s.target.c_str(), &st_before), 0);

  process_result r = run_update(s, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const attribute_map after = attributes_of(s.target);
  EXPECT_EQ(after.count("system.posix_acl_access"), 0u) << "an inherited ACL was added";
  EXPECT_EQ(after.count("user.origin"), 1u);
  struct stat st_after {};
  ASSERT_EQ(stat(s.target.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_mode & 07777, st_before.st_mode & 07777);
}

TEST_P(AttributesKept, AFileWithoutAttributesGetsNone) {
  xattr_dir d;
  SKIP_WITHOUT_USER_XATTRS(d);
  const update_setup s = prepare(GetParam(), d.path);
  process_result r = run_update(s, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(attributes_of(s.target), attribute_map{});
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributesKept,
                         ::testing::Values(way::morlaxen_append, way::quorin_in_place,
                                           way::quorin_folder, way::tree_patch),
                         [](const ::testing::TestParamInfo<way>& i) { return way_name(i.param); });

// Where an attribute that the file has cannot be given to its new version,
// the file keeps its old version and attributes, and the run ends with 15
// and says why (the failure made by the seam of fsetxattr).
struct lost_case {
  way w;
  std::string out_end;
  std::string err;
};

class AttributesLost : public ::testing::TestWithParam<lost_case> {};

TEST_P(AttributesLost, TheFileIsLeftAsItWas) {
  const lost_case c = GetParam();
  xattr_dir d;
  SKIP_WITHOUT_USER_XATTRS(d);
  const update_setup s = prepare(c.w, d.path);
  ASSERT_TRUE(set_attribute(s.target, "user.origin", "kept"));
  const bytes before = read_file(s.target);
  struct stat st_before {};
  ASSERT_EQ(stat(s.target.c_str(), &st_before), 0);
  const std::string err_path = d.tmp.file("err");
  const std::string folder = d.path;
  process_result r = run_in_child([&] {
    if (chdir(folder.c_str()) != 0) _exit(97);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    seam_control() = seam_plan{};
    seam_control().fail_fsetxattr_at = 1;
    std::vector<std::string> args = s.args;
    args.insert(args.begin(), s.program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (s.program == "quorin")
      run_quorin(int(args.size()), argv.data());
    else
      run_morlaxen(int(args.size()), argv.data());
  });
  EXPECT_EQ(r.exit_code, 15) << r.out;
  ASSERT_GE(r.out.size(), c.out_end.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - c.out_end.size()), c.out_end) << r.out;
  const bytes err = read_file(err_path);
  EXPECT_EQ(std::string(err.begin(), err.end()), c.err);
  struct stat st_after {};
  ASSERT_EQ(stat(s.target.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(read_file(s.target), before);
  EXPECT_EQ(attributes_of(s.target), (attribute_map{{"user.origin", "kept"}}));
  for (const std::string& n : folder_names(s.folder))
    EXPECT_EQ(n.find(".quorin-") == std::string::npos && n.find(".morlaxen-") == std::string::npos,
              true)
        << n;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributesLost,
    ::testing::Values(
        lost_case{way::morlaxen_append,
                  "The extended attributes of p.mlx cannot be carried over to its new version; it "
                  "is left as it is.\n",
                  "morlaxen: The extended attributes of p.mlx cannot be carried over to its new "
                  "version; it is left as it is: Input/output error\n"},
        lost_case{way::quorin_in_place,
                  "old is left as it is: its extended attributes could not be carried over to "
                  "the new version.\n",
                  "quorin: old is left as it is: its extended attributes could not be carried "
                  "over to the new version: Input/output error\n"},
        lost_case{way::quorin_folder,
                  "app/f is left as it is: its extended attributes could not be carried over to "
                  "the new version.\n",
                  "quorin: app/f is left as it is: its extended attributes could not be carried "
                  "over to the new version: Input/output error\n"},
        lost_case{way::tree_patch,
                  "Nothing changed in app: the extended attributes of f could not be carried "
                  "over to its new version.\n",
                  "quorin: Nothing changed in app: the extended attributes of f could not be "
                  "carried over to its new version: Input/output error\n"}),
    [](const ::testing::TestParamInfo<lost_case>& i) { return way_name(i.param.w); });

}  // namespace
