// The committed hostile patch files of tests/testdata/hostile/ (written by
// tests/testdata/make_hostile.py), each with the line it gets. Quorin refuses
// every one with that line and its return code, writing nothing; Morlaxen
// refuses to append an entry for another old file to the damaged containers
// with the same line, leaving them as they were. The fuzz targets' promises hold for every file
// too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/fuzz_checks.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

struct hostile_file {
  const char* name;
  bool container;  // refused before any entry is read, so by Morlaxen as well
  int rc;
  const char* line;  // what Quorin prints for it, run as `quorin old new patch`
};

const hostile_file hostile_files[] = {
    {"not-a-patch-file.mlx", true, 15, "File patch is not a Morlaxen patchfile.\n"},
    {"other-version.mlx", true, 15, "Bad patchfile version.\n"},
    {"total-crc-wrong.mlx", true, 15, "Bad patchfile (CRC error).\n"},
    {"shorter-than-its-header.mlx", true, 15, "Bad patchfile (unexpected end of file)\n"},
    {"entry-past-the-end.mlx", true, 15, "Bad patchfile (unexpected end of file)\n"},
    {"patchsize-below-20.mlx", true, 15, "Bad patchfile (unexpected end of file)\n"},
    {"bytes-after-the-last-entry.mlx", true, 15, "Bad patchfile (unexpected end of file)\n"},
    {"fewer-entries-than-counted.mlx", true, 15, "Bad patchfile (unexpected end of file)\n"},
    {"unknown-entry-type.mlx", false, 15,
     "Bad patch for old in patch: unknown entry type at offset 36 of entry 1.\n"},
    {"stream-ends-inside-a-command.mlx", false, 15,
     "Bad patch for old in patch: stream ends inside a command at offset 36 of entry 1.\n"},
    {"literal-count-of-zero.mlx", false, 15,
     "Bad patch for old in patch: count or length of 0 at offset 36 of entry 1.\n"},
    {"command-byte-no-coder-writes.mlx", false, 15,
     "Bad patch for old in patch: command byte that no coder writes at offset 36 of entry 1.\n"},
    {"literal-past-the-end.mlx", false, 15,
     "Bad patch for old in patch: literal data past the end of the stream at offset 39 of entry 1.\n"},
    {"copy-past-the-old-file.mlx", false, 15,
     "Bad patch for old in patch: copy from outside the old file and the patch file at offset 36 of "
     "entry 1.\n"},
    {"copy-from-the-patch-header.mlx", false, 15,
     "Bad patch for old in patch: copy from outside the old file and the patch file at offset 36 of "
     "entry 1.\n"},
    {"rebuilt-file-fails-its-crc.mlx", false, 15,
     "Rebuilt new does not match its CRC; nothing written.\n"},
};

std::string testdata(const std::string& name) {
  return std::string(TESTDATA_DIR) + "/hostile/" + name;
}

TEST(HostileFiles, EveryFileHasItsLine) {
  for (const fs::directory_entry& f : fs::directory_iterator(testdata(""))) {
    const std::string name = f.path().filename().string();
    if (name == "old") continue;
    bool listed = false;
    for (const hostile_file& h : hostile_files) listed = listed || name == h.name;
    EXPECT_TRUE(listed) << name;
  }
}

TEST(HostileFiles, RefusedWithTheirLine) {
  const bytes old_data = read_file(testdata("old"));
  for (const hostile_file& h : hostile_files) {
    SCOPED_TRACE(h.name);
    const bytes hostile = read_file(testdata(h.name));
    ASSERT_FALSE(hostile.empty());
    EXPECT_EQ(check_patch_file_input(hostile.data(), hostile.size()).problem, "");

    temp_dir dir;
    write_file(dir.file("old"), old_data);
    write_file(dir.file("patch"), hostile);
    const process_result q = run_program(quorin_path(), {"old", "new", "patch"}, dir.path);
    EXPECT_EQ(q.exit_code, h.rc) << q.out;
    EXPECT_NE(q.out.find(h.line), std::string::npos) << q.out;
    EXPECT_FALSE(file_exists(dir.file("new")));
    EXPECT_EQ(read_file(dir.file("patch")), hostile);

    if (!h.container) continue;
    // Another old file: Morlaxen meets an entry for `old` before the damage
    // behind it and would refuse the second entry first.
    write_file(dir.file("other"), std::string("another old file\n"));
    write_file(dir.file("newer"), std::string("a newer file\n"));
    const process_result m = run_program(morlaxen_path(), {"other", "newer", "patch"}, dir.path);
    EXPECT_EQ(m.exit_code, 15) << m.out;
    EXPECT_NE(m.out.find(h.line), std::string::npos) << m.out;
    EXPECT_EQ(read_file(dir.file("patch")), hostile);
  }
}

}  // namespace
