// The file layer as users meet it, on the built binaries in a temporary
// folder: a write by another process during Quorin's run is kept and the
// run refused; Morlaxen refuses at once what is no regular file; stale
// hidden temporary files of Quorin are removed and never taken for user
// files; the longest names work; attributes and ACLs stay with a file
// updated in place, file capabilities do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/seams.h"
#include "morlaxen/run_driver.h"
#include "quorin/apply.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

process_result morlaxen(const temp_dir& dir, const std::vector<std::string>& args) {
  return run_program(morlaxen_path(), args, dir.path);
}
process_result quorin(const temp_dir& dir, const std::vector<std::string>& args) {
  return run_program(quorin_path(), args, dir.path);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A process number that no process has: that of a child that has ended.
pid_t dead_process() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The names of a folder that are hidden temporary files of either program.
std::set<std::string> temporaries(const std::string& folder) {
  std::set<std::string> out;
  for (const std::string& n : folder_names(folder))
    if (n.find(".quorin-") != std::string::npos || n.find(".morlaxen-") != std::string::npos)
      out.insert(n);
  return out;
}

// An old and a new file and the patch between them, in `dir`.
void make_pair(const temp_dir& dir, const std::string& old_name, size_t size, uint64_t seed,
               bytes& old_data, bytes& new_data) {
  rng r(seed);
  old_data = structured_bytes(r, size);
  new_data = edited_copy(r, old_data, 20);
  write_file(dir.file(old_name), old_data);
  write_file(dir.file("new"), new_data);
  ASSERT_EQ(morlaxen(dir, {old_name, "new", "p.mlx"}).exit_code, 0);
}

std::string read_until(int fd, const std::string& wanted) {
  std::string got;
  char buf[4096];
  while (got.find(wanted) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

}  // namespace

// Quorin updating x in place while another process appends to x: the
// rename is refused, the appended bytes stay, rc 15 with the reason.
TEST(FileSafety, AWriteDuringQuorinsRunIsKeptAndTheRunRefused) {
  bool raced = false;
  for (size_t size : {size_t(24) << 20, size_t(64) << 20}) {
    temp_dir dir;
    bytes old_data, new_data;
    make_pair(dir, "x", size, 7, old_data, new_data);
    const ino_t before = inode_of(dir.file("x"));
    run_limits terminal;
    terminal.terminal = true;
    running_program p = start_program(quorin_path(), {"x", "x", "p.mlx"}, dir.path, terminal);
    // The line comes once x is loaded; the rebuild, its write and sync follow.
    std::string head = read_until(p.out_fd, "Rebuilding x...");
    kill(p.pid, SIGSTOP);
    const bool still_old = inode_of(dir.file("x")) == before;
    if (still_old) {
      FILE* f = std::fopen(dir.file("x").c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fputs("line\n", f);
      std::fclose(f);
    }
    kill(p.pid, SIGCONT);
    process_result r = wait_program(p);
    if (!still_old) continue;  // the whole run was over first: try a larger file
    raced = true;
    r.out = head + r.out;
    EXPECT_EQ(r.exit_code, 15) << r.out;
    EXPECT_NE(r.out.find("x was changed by another process during the run; it is left as it "
                         "is.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err,
              "quorin: x was changed by another process during the run; it is left as it is\n");
    bytes expected = old_data;
    for (char c : std::string("line\n")) expected.push_back(uint8_t(c));
    EXPECT_EQ(read_file(dir.file("x")), expected);
    EXPECT_EQ(temporaries(dir.path), std::set<std::string>{});
    break;
  }
  EXPECT_TRUE(raced) << "Quorin finished before the other write every time";
}

struct not_a_file_case {
  const char* kind;
  bool as_old;
};

class MorlaxenRefusesNoFile : public ::testing::TestWithParam<not_a_file_case> {};

// A FIFO, a folder, a device or a socket as old or new file: refused at
// once, with the opening message and rc 10, and no patch file made.
TEST_P(MorlaxenRefusesNoFile, AtOnceWithTheOpeningMessage) {
  const not_a_file_case c = GetParam();
  temp_dir dir;
  write_file(dir.file("file"), "some bytes of a file\n");
  const std::string kind = c.kind;
  std::string name = "odd";
  int sock = -1;
  if (kind == "fifo") {
    ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
  } else if (kind == "folder") {
    ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0);
  } else if (kind == "device") {
    name = "/dev/null";
  } else {
    sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.file(name);
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  const std::vector<std::string> args = c.as_old ? std::vector<std::string>{name, "file", "p.mlx"}
                                                 : std::vector<std::string>{"file", name, "p.mlx"};
  process_result r = morlaxen(dir, args);
  if (sock >= 0) close(sock);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "\nError while opening " + name + ".\n\n");
  // Refused before it was opened: a folder's reason is that it is one; no
  // call of the system failed for the others.
  EXPECT_EQ(r.err, "morlaxen: Error while opening " + name +
                       (kind == "folder" ? ": Is a directory\n" : "\n"));
  EXPECT_FALSE(file_exists(dir.file("p.mlx")));
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, MorlaxenRefusesNoFile,
    ::testing::Values(not_a_file_case{"fifo", true}, not_a_file_case{"fifo", false},
                      not_a_file_case{"folder", true}, not_a_file_case{"folder", false},
                      not_a_file_case{"device", true}, not_a_file_case{"device", false},
                      not_a_file_case{"socket", true}, not_a_file_case{"socket", false}));

struct stale_case {
  const char* what;
  bool folder_form;
  bool dead_owner;  // the process in the name is gone
  bool same_user;   // the file belongs to the user who runs Quorin
  bool removed;     // the run removes it
};

class QuorinStaleTemporaries : public ::testing::TestWithParam<stale_case> {};

// A hidden temporary file `.x.quorin-PID-0` beside x, with x's own bytes
// (so that a walk that took it for a file would find it): only one whose
// process is gone and whose owner is the user is removed, and no form
// reports it.
TEST_P(QuorinStaleTemporaries, OnlyDeadOnesOfTheUserAreRemovedAndNoneIsTakenForAFile) {
  const stale_case c = GetParam();
  if (!c.same_user && geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  temp_dir dir;
  bytes old_data, new_data;
  make_pair(dir, "x", 40000, 11, old_data, new_data);
  const std::string folder = c.folder_form ? "tree" : ".";
  if (c.folder_form) {
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0700), 0);
    ASSERT_EQ(rename(dir.file("x").c_str(), dir.file("tree/x").c_str()), 0);
  }
  const long pid = c.dead_owner ? long(dead_process()) : long(getpid());
  const std::string stale = ".x.quorin-" + std::to_string(pid) + "-0";
  const std::string stale_path = dir.file(folder + "/" + stale);
  write_file(stale_path, old_data);
  if (!c.same_user) {
    ASSERT_EQ(chown(stale_path.c_str(), 4242, 4242), 0);
  }
  process_result r =
      c.folder_form ? quorin(dir, {"p.mlx", "UPDATE", "tree"}) : quorin(dir, {"x", "x", "p.mlx"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find(".quorin-"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.file(folder + "/x")), new_data);
  EXPECT_EQ(file_exists(stale_path), !c.removed);
  if (c.folder_form) {
    EXPECT_EQ(r.out,
              "Working on tree\nUpdated tree/x (entry 1).\n1 file updated, 0 already new.\n"
              "Finished.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, QuorinStaleTemporaries,
    ::testing::Values(stale_case{"in place, dead, mine", false, true, true, true},
                      stale_case{"in place, alive", false, false, true, false},
                      stale_case{"in place, dead, another user's", false, true, false, false},
                      stale_case{"folder, dead, mine", true, true, true, true},
                      stale_case{"folder, alive", true, false, true, false},
                      stale_case{"folder, dead, another user's", true, true, false, false}));

class LongNames : public ::testing::TestWithParam<size_t> {};

// Every length the file system takes, as the patch file's name (created,
// then appended to) and as Quorin's new file (new, then in place).
TEST_P(LongNames, WorkForBothPrograms) {
  const size_t length = GetParam();
  temp_dir dir;
  rng r(3);
  const bytes a = structured_bytes(r, 30000), b = edited_copy(r, a, 10);
  const bytes c = structured_bytes(r, 20000), d = edited_copy(r, c, 10);
  write_file(dir.file("a"), a);
  write_file(dir.file("b"), b);
  write_file(dir.file("c"), c);
  write_file(dir.file("d"), d);
  const std::string patch(length, 'p');
  process_result m1 = morlaxen(dir, {"a", "b", patch});
  ASSERT_EQ(m1.exit_code, 0) << m1.out;
  process_result m2 = morlaxen(dir, {"c", "d", patch});
  ASSERT_EQ(m2.exit_code, 0) << m2.out;
  const std::string target(length, 't');
  process_result q1 = quorin(dir, {"a", target, patch});
  ASSERT_EQ(q1.exit_code, 0) << q1.out << q1.err;
  EXPECT_EQ(read_file(dir.file(target)), b);
  write_file(dir.file(target), c);
  process_result q2 = quorin(dir, {target, target, patch});
  ASSERT_EQ(q2.exit_code, 0) << q2.out << q2.err;
  EXPECT_EQ(read_file(dir.file(target)), d);
  EXPECT_EQ(temporaries(dir.path), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, LongNames,
                         ::testing::Values(size_t(200), size_t(236), size_t(238), size_t(239),
                                           size_t(240), size_t(250), size_t(254), size_t(255)));

// The sync of the folder after the rename fails (the second sync of the
// run, through the seam): the new version is in place, and both programs
// say that it may not survive a power loss, with the reason on standard
// error and return code 15.
struct unsynced_case {
  const char* program;
  std::vector<std::string> args;
  std::string out_end;
  std::string err;
};

class FolderNotSynced : public ::testing::TestWithParam<unsynced_case> {};

TEST_P(FolderNotSynced, TheNewVersionIsInPlaceAndTheRunSaysSo) {
  const unsynced_case c = GetParam();
  temp_dir dir;
  bytes old_data, new_data;
  make_pair(dir, "x", 30000, 5, old_data, new_data);
  const bytes patch_before = read_file(dir.file("p.mlx"));
  write_file(dir.file("y"), edited_copy(*std::make_unique<rng>(9), old_data, 5));
  const std::string err_path = dir.file("err");
  process_result r = run_in_child([&] {
    if (chdir(dir.path.c_str()) != 0) _exit(97);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    seam_control() = seam_plan{};
    seam_control().fail_fsync_at = 2;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), c.program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::string(c.program) == "quorin")
      run_quorin(int(args.size()), argv.data());
    else
      run_morlaxen(int(args.size()), argv.data());
  });
  EXPECT_EQ(r.exit_code, 15) << r.out;
  ASSERT_GE(r.out.size(), c.out_end.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - c.out_end.size()), c.out_end) << r.out;
  const bytes err = read_file(err_path);
  EXPECT_EQ(std::string(err.begin(), err.end()), c.err);
  if (std::string(c.program) == "quorin") {
    EXPECT_EQ(read_file(dir.file("x")), new_data);
  } else {
    const bytes after = read_file(dir.file("p.mlx"));
    EXPECT_GT(after.size(), patch_before.size());  // the entry for y is in place
  }
  EXPECT_EQ(temporaries(dir.path), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, FolderNotSynced,
    ::testing::Values(
        unsynced_case{"quorin",
                      {"x", "x", "p.mlx"},
                      "x is in place, but may not survive a power loss: its folder could not be "
                      "synced.\n",
                      "quorin: x is in place, but may not survive a power loss: its folder could "
                      "not be synced: Input/output error\n"},
        unsynced_case{"morlaxen",
                      {"y", "new", "p.mlx"},
                      "\nThe new version of p.mlx is in place, but may not survive a power loss: "
                      "its folder could not be synced.\n",
                      "morlaxen: the new version of p.mlx is in place, but may not survive a power "
                      "loss: its folder could not be synced: Input/output error\n"}));
