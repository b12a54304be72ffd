// Quorin under faults that a user meets: inputs that are no regular file
// (refused at once, never waited on), too little memory for the rebuilt
// file, and a file size limit while the new file is written. In every case
// a message on both streams, return code 15 or 5, the target untouched and
// no temporary file left in its folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "patchfile/crc.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/patch_bytes.h"
#include "support/process.h"

namespace {

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Quorin under `timeout`, so that a run that waits in open fails the test
// instead of hanging it (timeout's own code is 124).
process_result quorin_in_time(const temp_dir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> line = {"10", quorin_path()};
  line.insert(line.end(), args.begin(), args.end());
  return run_program("/usr/bin/timeout", line, dir.path);
}

TEST(QuorinFaults, InputsThatAreNoRegularFileAreRefusedAtOnce) {
  temp_dir dir;
  write_file(dir.file("old"), "old data here");
  write_file(dir.file("new"), "new data here");
  ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "patch"}, dir.path).exit_code, 0);
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe", dir.file("pipe-link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  std::vector<std::string> odd = {"pipe", "pipe-link", "folder"};
  if (mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) odd.push_back("null");
  for (const std::string& name : odd) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{name, "rebuilt", "patch"},
                                                 {"old", "rebuilt", name},
                                                 {name, "patch", "CHECK"},
                                                 {name, "LIST"},
                                                 {name, "UPDATE", "folder"}}) {
      process_result r = quorin_in_time(dir, args);
      const std::string text = "Cannot read " + name + ", which is not a regular file.";
      EXPECT_EQ(r.exit_code, 5) << name << " " << args[1];
      EXPECT_NE(r.out.find(text + "\n"), std::string::npos) << name << " " << args[1] << r.out;
      EXPECT_EQ(r.err, "quorin: " + text.substr(0, text.size() - 1) + "\n") << name;
    }
  }
  EXPECT_FALSE(file_exists(dir.file("rebuilt")));
}

// A one-entry patch file whose stream copies the old file's 16 MiB of
// zeros 100 times: a rebuilt file of 1.6 GB.
bytes huge_output_patch(const bytes& old_data) {
  bytes stream;
  for (int i = 0; i < 100; ++i) {
    const bytes copy = {0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00};
    stream.insert(stream.end(), copy.begin(), copy.end());
  }
  return make_patch_file({test_entry{
      int32_t(old_data.size()), crc_memory(old_data.data(), old_data.size()), 0, 1, 100, stream}});
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_limit_works = false;  // the sanitizer reserves terabytes of shadow
#else
constexpr bool address_limit_works = true;
#endif

TEST(QuorinFaults, TooLittleMemoryIsNotEnoughMemoryNeverAnAbort) {
  if (!address_limit_works) GTEST_SKIP() << "an address space limit stops the sanitizer";
  temp_dir dir;
  const bytes old_data(0xFFFFFF, 0);
  write_file(dir.file("old"), old_data);
  write_file(dir.file("patch"), huge_output_patch(old_data));
  mkdir(dir.file("tree").c_str(), 0755);
  write_file(dir.file("tree/f"), old_data);
  run_limits limits;
  limits.address_space = 256L << 20;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"old", "rebuilt", "patch"},
                                               {"old", "old", "patch"},
                                               {"old", "patch", "CHECK"},
                                               {"patch", "UPDATE", "tree"}}) {
    process_result r = run_program(quorin_path(), args, dir.path, limits);
    EXPECT_EQ(r.signal, 0) << args[1];
    EXPECT_EQ(r.exit_code, 15) << args[1] << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 18), "Not enough memory\n") << args[1] << r.out;
    EXPECT_EQ(r.err, "quorin: Not enough memory\n") << args[1];
  }
  EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"old", "patch", "tree"}));
  EXPECT_EQ(folder_names(dir.file("tree")), std::vector<std::string>{"f"});
  EXPECT_EQ(read_file(dir.file("old")), old_data);
}

// The new file is larger than the file size limit: with SIGXFSZ at its
// default action (which would end the process) and ignored alike, the write
// fails, the target stays as it was and no temporary file is left.
TEST(QuorinFaults, AFileSizeLimitLeavesTheTargetAndNoTemporaryFile) {
  temp_dir dir;
  rng r(3);
  const bytes old_data = structured_bytes(r, 6000);
  const bytes new_data = edited_copy(r, old_data, 3);
  write_file(dir.file("old"), old_data);
  write_file(dir.file("new"), new_data);
  ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "patch", "MODE", "1"}, dir.path).exit_code,
            0);
  unlink(dir.file("new").c_str());
  mkdir(dir.file("tree").c_str(), 0755);
  write_file(dir.file("tree/f"), old_data);
  write_file(dir.file("target"), "what was there");
  struct limit_case {
    std::vector<std::string> args;
    std::string written;  // the name in the message
  };
  const std::vector<limit_case> cases = {
      {{"old", "target", "patch"}, "target"},
      {{"old", "old", "patch"}, "old"},
      {{"patch", "UPDATE", "tree"}, "tree/f"},
  };
  for (bool signal_default : {true, false}) {
    for (const limit_case& c : cases) {
      run_limits limits;
      limits.file_size = 4000;
      limits.file_size_signal = signal_default;
      process_result q = run_program(quorin_path(), c.args, dir.path, limits);
      const std::string why = c.written + (signal_default ? " (SIGXFSZ default)" : " (ignored)");
      EXPECT_EQ(q.signal, 0) << why;
      EXPECT_EQ(q.exit_code, 15) << why << q.out;
      EXPECT_NE(q.out.find("\nError while writing " + c.written + ".\n\n"), std::string::npos)
          << why << q.out;
      EXPECT_EQ(q.err, "quorin: Error while writing " + c.written + ": File too large\n") << why;
    }
  }
  EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"old", "patch", "target", "tree"}));
  EXPECT_EQ(folder_names(dir.file("tree")), std::vector<std::string>{"f"});
  EXPECT_EQ(read_file(dir.file("target")), to_bytes("what was there"));
  EXPECT_EQ(read_file(dir.file("old")), old_data);
  EXPECT_EQ(read_file(dir.file("tree/f")), old_data);
}

}  // namespace
