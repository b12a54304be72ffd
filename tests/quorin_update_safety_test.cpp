// The plain folder form's guards: a file that is one entry's old file and
// another entry's new file is left alone and named, a second run never
// rewrites a file already new, a tree deeper than PATH_MAX is walked, and a
// zstd-compressed patch file is read from a file or standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

TEST(PlainUpdate, ARotatedFileIsNamedAsAmbiguousAndLeftAlone) {
  temp_dir tmp;
  rng r(5);
  const bytes log1 = structured_bytes(r, 4000), log2 = edited_copy(r, log1, 3);
  // CHANGELOG: log1 -> log2; CHANGELOG.prev: log0 -> log1.
  const bytes log0 = edited_copy(r, log1, 5);
  write_file(tmp.file("c.old"), log1);
  write_file(tmp.file("c.new"), log2);
  write_file(tmp.file("p.old"), log0);
  write_file(tmp.file("p.new"), log1);
  ASSERT_EQ(
      run_program(morlaxen_path(), {"c.old", "c.new", "u.mlx", "MODE", "1"}, tmp.path).exit_code,
      0);
  ASSERT_EQ(
      run_program(morlaxen_path(), {"p.old", "p.new", "u.mlx", "MODE", "1"}, tmp.path).exit_code,
      0);
  fs::create_directories(tmp.file("app"));
  write_file(tmp.file("app/CHANGELOG"), log1);
  write_file(tmp.file("app/CHANGELOG.prev"), log0);
  process_result a = run_program(quorin_path(), {"u.mlx", "UPDATE", "app"}, tmp.path);
  EXPECT_EQ(a.exit_code, 5) << a.out;
  EXPECT_NE(a.out.find("app/CHANGELOG is the old file of entry 1 and the new file of entry 2; left "
                       "as it is.\n"),
            std::string::npos)
      << a.out;
  EXPECT_NE(a.out.find("make a tree patch (morlaxen-tree)"), std::string::npos) << a.out;
  EXPECT_EQ(read_file(tmp.file("app/CHANGELOG")), log1);
  // The other file was updated, and a second run never touches it again.
  EXPECT_EQ(read_file(tmp.file("app/CHANGELOG.prev")), log1);
  process_result b = run_program(quorin_path(), {"u.mlx", "UPDATE", "app"}, tmp.path);
  EXPECT_EQ(b.exit_code, 5) << b.out;
  EXPECT_EQ(read_file(tmp.file("app/CHANGELOG")), log1);
  EXPECT_EQ(read_file(tmp.file("app/CHANGELOG.prev")), log1);
}

TEST(PlainUpdate, ATreeDeeperThanPathMaxIsWalked) {
  temp_dir tmp;
  write_file(tmp.file("old"), "old content of the deep file\n");
  write_file(tmp.file("new"), "new content of the deep file\n");
  ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "u.mlx", "MODE", "1"}, tmp.path).exit_code,
            0);
  // 40 levels of 200-byte names: about 8 KB of path, twice PATH_MAX.
  const std::string name(200, 'd');
  ASSERT_EQ(mkdir(tmp.file("app").c_str(), 0755), 0);
  int fd = open(tmp.file("app").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  int f = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  const bytes old_bytes = read_file(tmp.file("old"));
  ASSERT_EQ(write(f, old_bytes.data(), old_bytes.size()), ssize_t(old_bytes.size()));
  close(f);
  process_result a = run_program(quorin_path(), {"u.mlx", "UPDATE", "app"}, tmp.path);
  EXPECT_EQ(a.exit_code, 0) << a.out << a.err;
  f = openat(fd, "deep.txt", O_RDONLY);
  char buf[64] = {};
  ssize_t n = read(f, buf, sizeof buf);
  close(f);
  close(fd);
  EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "new content of the deep file\n");
  std::string cmd = "rm -rf '" + tmp.file("app") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(CompressedPatch, IsReadFromAFileAndFromStandardInput) {
  if (std::system("command -v zstd > /dev/null") != 0)
    GTEST_SKIP() << "zstd is not installed (sudo apt-get install zstd)";
  temp_dir tmp;
  rng r(8);
  const bytes old_data = structured_bytes(r, 20000), new_data = edited_copy(r, old_data, 4);
  write_file(tmp.file("old"), old_data);
  write_file(tmp.file("new"), new_data);
  ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "u.mlx", "MODE", "1"}, tmp.path).exit_code,
            0);
  ASSERT_EQ(std::system(("cd '" + tmp.path + "' && zstd -q -19 u.mlx -o u.mlx.zst").c_str()), 0);
  process_result plain = run_program(quorin_path(), {"u.mlx", "LIST"}, tmp.path);
  process_result packed = run_program(quorin_path(), {"u.mlx.zst", "LIST"}, tmp.path);
  EXPECT_EQ(packed.exit_code, 0);
  // The same table, under the name given.
  std::string expected = plain.out;
  expected.replace(expected.find("u.mlx"), 5, "u.mlx.zst");
  EXPECT_EQ(packed.out, expected);
  process_result a = run_program(quorin_path(), {"old", "out", "u.mlx.zst"}, tmp.path);
  EXPECT_EQ(a.exit_code, 0) << a.out;
  EXPECT_EQ(read_file(tmp.file("out")), new_data);
  run_limits from_stdin;
  from_stdin.input_file = tmp.file("u.mlx.zst");
  process_result s = run_program(quorin_path(), {"old", "out2", "-"}, tmp.path, from_stdin);
  EXPECT_EQ(s.exit_code, 0) << s.out;
  EXPECT_EQ(read_file(tmp.file("out2")), new_data);
  // A damaged frame is refused.
  bytes z = read_file(tmp.file("u.mlx.zst"));
  z.resize(z.size() - 3);
  write_file(tmp.file("cut.zst"), z);
  process_result c = run_program(quorin_path(), {"cut.zst", "LIST"}, tmp.path);
  EXPECT_EQ(c.exit_code, 15);
  EXPECT_EQ(c.out, "Bad patchfile cut.zst (damaged zstd data).\n");
}

}  // namespace
