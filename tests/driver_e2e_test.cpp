// End-to-end runs of the built morlaxen in a temporary folder: return code,
// console bytes and the patch file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "patchfile/crc.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/patch_bytes.h"
#include "support/process.h"

namespace {

process_result morlaxen(const temp_dir& dir, const std::vector<std::string>& args) {
  return run_program(morlaxen_path(), args, dir.path);
}

uint32_t crc_of(const bytes& b) { return crc_memory(b.data(), b.size()); }

// A file that cannot be opened ends the run with its name, and a patch file
// that did not exist is not created.
struct cannot_open_case {
  const char* label;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // name and text
  std::vector<std::string> folders;                        // made empty
  const char* named;                                       // in the message
};

void PrintTo(const cannot_open_case& c, std::ostream* out) {
  const char* gap = "";
  for (const std::string& a : c.args) {
    *out << gap << a;
    gap = " ";
  }
}

class CannotOpen : public testing::TestWithParam<cannot_open_case> {};

TEST_P(CannotOpen, EndsTheRunWithItsName) {
  const cannot_open_case& c = GetParam();
  temp_dir dir;
  for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
  for (const std::string& name : c.folders) mkdir(dir.file(name).c_str(), 0700);
  process_result r = morlaxen(dir, c.args);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "\nError while opening " + std::string(c.named) + ".\n\n");
  EXPECT_FALSE(file_exists(dir.file("patch")));
}

// A folder opens for reading on this system, but is no file to compare.
INSTANTIATE_TEST_SUITE_P(
    DriverE2E, CannotOpen,
    testing::Values(
        cannot_open_case{"MissingOldFile", {"old", "new", "patch"}, {{"new", "x"}}, {}, "old"},
        cannot_open_case{"MissingNewFile", {"old", "new", "patch"}, {{"old", "x"}}, {}, "new"},
        cannot_open_case{"APatchFileThatIsAFolder",
                         {"old", "new", "sub"},
                         {{"old", "x"}, {"new", "y"}},
                         {"sub"},
                         "sub"},
        cannot_open_case{"AFolderAsOldFile",
                         {"folder", "file", "patch"},
                         {{"file", "some text"}},
                         {"folder"},
                         "folder"},
        cannot_open_case{"AFolderAsNewFile",
                         {"file", "folder", "patch"},
                         {{"file", "some text"}},
                         {"folder"},
                         "folder"}),
    [](const testing::TestParamInfo<cannot_open_case>& info) {
      return std::string(info.param.label);
    });

TEST(DriverE2E, APatchFileThatIsTheOldOrTheNewFileIsRefused) {
  // Each input may be a patch file itself; an entry appended to it would
  // change the bytes it describes. Names, a symbolic and a hard link.
  struct row {
    const char* old_name;
    const char* new_name;
    const char* patch_name;
  } rows[] = {{"old", "new", "old"},      {"old", "new", "new"},      {"empty", "new", "empty"},
              {"old", "new", "old-link"}, {"old", "new", "new-hard"}, {"old", "old", "old"}};
  for (const row& c : rows) {
    SCOPED_TRACE(std::string(c.old_name) + " " + c.new_name + " " + c.patch_name);
    temp_dir dir;
    write_file(dir.file("empty"), bytes{});
    write_file(dir.file("new"), "the new text of the file");
    write_file(dir.file("old"), "the old text of the file");
    ASSERT_EQ(morlaxen(dir, {"new", "old", "made"}).exit_code, 0);
    const bytes patch_file = read_file(dir.file("made"));
    write_file(dir.file("old"), patch_file);
    write_file(dir.file("new"), patch_file);
    ASSERT_EQ(symlink("old", dir.file("old-link").c_str()), 0);
    ASSERT_EQ(link(dir.file("new").c_str(), dir.file("new-hard").c_str()), 0);
    const bytes old_before = read_file(dir.file(c.old_name));
    process_result r = morlaxen(dir, {c.old_name, c.new_name, c.patch_name});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.out, "Cannot add patches to " + std::string(c.patch_name) +
                         ", which is the old file or the new file.\n");
    EXPECT_EQ(read_file(dir.file(c.old_name)), old_before);
    EXPECT_EQ(read_file(dir.file("new")), patch_file);
  }
}

TEST(DriverE2E, APatchFileThatIsNoRegularFileIsRefused) {
  // A failed run removes the patch file it began, so a pipe or a device
  // (such as /dev/null) is refused before anything else.
  temp_dir dir;
  write_file(dir.file("old"), "old text");
  write_file(dir.file("new"), "new text");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  process_result r = morlaxen(dir, {"old", "new", "pipe"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Cannot add patches to pipe, which is not a regular file.\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // A device like /dev/null, where the system lets this test make one.
  if (mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return;
  r = morlaxen(dir, {"old", "new", "null"});
  EXPECT_EQ(r.exit_code, 5);
  ASSERT_EQ(stat(dir.file("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(DriverE2E, EmptyNewFileMakesAnEntryWithoutCommands) {
  temp_dir dir;
  const bytes old_data = to_bytes("some old text");
  write_file(dir.file("old"), old_data);
  write_file(dir.file("new"), bytes{});
  process_result r = morlaxen(dir, {"old", "new", "patch"});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  bytes patch = read_file(dir.file("patch"));
  ASSERT_EQ(patch.size(), 36u);
  EXPECT_EQ(word_at(patch, 0), 0x4D4C5832u);
  EXPECT_EQ(word_at(patch, 8), 1u);
  EXPECT_EQ(word_at(patch, 12), 20u);               // patchsize
  EXPECT_EQ(word_at(patch, 16), old_data.size());   // filesize
  EXPECT_EQ(word_at(patch, 20), crc_of(old_data));  // CRCold
  EXPECT_EQ(word_at(patch, 24), 0u);                // CRCnew of nothing
  EXPECT_EQ(word_at(patch, 28), 3u);                // quick mode writes type 3
  EXPECT_EQ(word_at(patch, 32), 0u);                // blocks
  const uint32_t total = crc_memory(patch.data() + 8, patch.size() - 8);
  EXPECT_EQ(word_at(patch, 4), total);

  EXPECT_EQ(r.out, "Working on old\n Creating patchfile\n\r\x1b[K 100%\n" +
                       finishing_lines("patch", total) +
                       summary_row(13, crc_of(old_data), 0, 3, 20, 0) + "Finished.\n");
}

TEST(DriverE2E, VersionTextsOfBothFilesArePrinted) {
  temp_dir dir;
  write_file(dir.file("old"), bytes{});
  write_file(dir.file("new"), bytes{});
  write_file(dir.file("old"), std::string("head $VER: Old 1.0 (1.1.99)\nrest"));
  write_file(dir.file("new"), std::string("$VER: New 2.0\t"));
  process_result r = morlaxen(dir, {"old", "new", "patch", "VERBOSE"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Working on old\n Version info old: Old 1.0 (1.1.99)\n"
                        " Version info new: New 2.0\n Creating patchfile\n",
                        0),
            0u)
      << r.out;
}

// Files of a few MiB, which the driver reads side by side: each is loaded
// whole (its tag at the very end is found, and the entry's CRCs are those
// of the files).
TEST(DriverE2E, LargeOldAndNewFilesAreLoadedWhole) {
  temp_dir dir;
  std::mt19937 rng(6);
  bytes old_file = random_bytes(size_t(3) << 20, rng, 200);
  bytes new_file = old_file;
  new_file.resize(new_file.size() - 1000);
  for (size_t i = 0; i < new_file.size(); i += 5000) new_file[i] ^= 0x5A;
  const std::string old_tag = "$VER: Old 1.0\n", new_tag = "$VER: New 2.0\n";
  old_file.insert(old_file.end(), old_tag.begin(), old_tag.end());
  new_file.insert(new_file.end(), new_tag.begin(), new_tag.end());
  write_file(dir.file("old"), old_file);
  write_file(dir.file("new"), new_file);
  process_result r = morlaxen(dir, {"old", "new", "patch"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Working on old\n Version info old: Old 1.0\n"
                        " Version info new: New 2.0\n Creating patchfile\n",
                        0),
            0u)
      << r.out.substr(0, 200);
  const bytes patch = read_file(dir.file("patch"));
  ASSERT_GE(patch.size(), 36u);
  EXPECT_EQ(word_at(patch, 16), uint32_t(old_file.size()));
  EXPECT_EQ(word_at(patch, 20), crc_of(old_file));
  EXPECT_EQ(word_at(patch, 24), crc_of(new_file));
}

TEST(DriverE2E, FilesOfTwoGigabytesAreRefusedBeforeLoading) {
  temp_dir dir;
  write_file(dir.file("new"), "x");
  ASSERT_EQ(truncate(dir.file("old").c_str(), 0), -1);  // absent yet
  write_file(dir.file("old"), bytes{});
  ASSERT_EQ(truncate(dir.file("old").c_str(), 0x80000000L), 0);  // sparse
  process_result r = morlaxen(dir, {"old", "new", "patch"});
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out, "File old is too large.\n");
  EXPECT_FALSE(file_exists(dir.file("patch")));  // created for the run, removed with it
}

TEST(DriverE2E, AppendingASecondOldFileAndRefusingADuplicate) {
  temp_dir dir;
  write_file(dir.file("old1"), "first old file");
  write_file(dir.file("old2"), "second old file");
  write_file(dir.file("new"), bytes{});
  ASSERT_EQ(morlaxen(dir, {"old1", "new", "patch"}).exit_code, 0);
  bytes one = read_file(dir.file("patch"));

  process_result again = morlaxen(dir, {"old1", "new", "patch"});
  EXPECT_EQ(again.exit_code, 5);
  EXPECT_EQ(again.out,
            "Working on old1\n CRC old...\n\x1b[1A\x1b[K CRC patch...\n"
            "\x1b[1A\x1b[KPatches for old1 already in patch.\n");
  EXPECT_EQ(read_file(dir.file("patch")), one);

  process_result second = morlaxen(dir, {"old2", "new", "patch"});
  ASSERT_EQ(second.exit_code, 0) << second.out;
  bytes two = read_file(dir.file("patch"));
  ASSERT_EQ(two.size(), 60u);
  EXPECT_TRUE(std::equal(one.begin(), one.begin() + 4, two.begin()));
  EXPECT_TRUE(std::equal(one.begin() + 12, one.end(), two.begin() + 12));
  EXPECT_EQ(word_at(two, 8), 2u);
  EXPECT_NE(second.out.find(" File patch contains patches for 1 file - appending new data.\n"),
            std::string::npos);
  EXPECT_NE(second.out.find(" File patch contains patches for 2 files.\n"), std::string::npos);
}

}  // namespace

#include "files/file_identity.h"
#include "morlaxen/run_driver.h"
#include "morlaxen/run_state.h"

namespace {

// The size is measured again before the entry is written: a file that grew or
// shrank since it was loaded is refused, and the stream is back at its start.
TEST(Driver, AFileWhoseSizeChangedIsRefused) {
  temp_dir dir;
  write_file(dir.file("new"), "grown since it was loaded");  // 25 bytes
  FILE* f = std::fopen(dir.file("new").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  for (int32_t loaded : {25, 24, 26, 0}) {
    EXPECT_EQ(remeasure(f, loaded), loaded == 25 ? load_status::ok : load_status::read_error)
        << loaded;
    EXPECT_EQ(std::ftell(f), 0) << loaded;
  }
  std::fclose(f);
}

// How a failed load ends the run: its message naming the file, its return
// code, the empty patch file this run created removed (told in the writing
// phase), and an empty one that was there before kept (in the writing phase
// reported as restored).
TEST(Driver, AFailedLoadEndsTheRunWithItsMessage) {
  struct row {
    load_status status;
    bool writing;
    bool created;
    int exit_code;
    std::string out;  // "P" stands for the patch file's path
    bool patch_stays;
  };
  const std::vector<row> rows = {
      {load_status::read_error, true, true, 15, " Error while reading new\nFile P deleted.\n",
       false},
      {load_status::read_error, false, true, 15, " Error while reading new\n", false},
      {load_status::cannot_open, false, true, 10, "\nError while opening new.\n\n", false},
      {load_status::too_large, false, true, 15, "File new is too large.\n", false},
      {load_status::no_memory, false, true, 15, "Not enough memory\n", false},
      {load_status::read_error, true, false, 15, " Error while reading new\nFile P restored.\n",
       true},
      {load_status::read_error, false, false, 15, " Error while reading new\n", true},
      {load_status::cannot_open, false, false, 10, "\nError while opening new.\n\n", true},
      {load_status::too_large, false, false, 15, "File new is too large.\n", true},
      {load_status::no_memory, false, false, 15, "Not enough memory\n", true},
  };
  for (const row& x : rows) {
    temp_dir dir;
    const std::string patch = dir.file("patch");
    write_file(patch, "");
    process_result r = run_in_child([&] {
      run_state& run = the_run();
      run.patch_name = strdup(patch.c_str());
      run.patch_target = run.patch_name;
      stamp_of_name(run.patch_name, run.patch_stamp);
      run.patch_size = 0;
      run.created_patch = x.created;
      run.created_stamp = run.patch_stamp;
      run.replacing_existing = !x.created && x.writing;
      std::printf("before;");
      load_failed(x.status, "new", x.writing);
    });
    std::string out = x.out;
    if (size_t p = out.find("File P"); p != std::string::npos) out.replace(p + 5, 1, patch);
    const std::string why = std::to_string(int(x.status)) + (x.created ? " created" : " there");
    EXPECT_EQ(r.exit_code, x.exit_code) << why;
    EXPECT_EQ(r.out, "before;" + out) << why;
    EXPECT_EQ(file_exists(patch), x.patch_stays) << why;
  }
}

}  // namespace

#include "base/seams.h"

namespace {

TEST(Driver, IoBufferIsTheFirstSizeThatCanBeHad) {
  struct row {
    long failing;   // the first attempts that fail; -1: all
    uint32_t size;  // 0: none can be had
  };
  // The attempts ask for 409600, 204800, ..., 50, 25 and 12 bytes.
  const std::vector<row> rows = {{0, 409600}, {1, 204800}, {14, 25}, {15, 12}, {-1, 0}};
  for (const row& r : rows) {
    seam_plan plan;
    if (r.failing != 0) {
      plan.fail_alloc_at = 1;
      plan.alloc_sticky = true;
      plan.fail_alloc_until = r.failing > 0 ? r.failing : 0;
    }
    seam_control() = plan;
    run_state run;
    const bool had = allocate_io_buffer(run);
    seam_control() = seam_plan{};
    EXPECT_EQ(had, r.size != 0) << r.failing;
    EXPECT_EQ(run.io_buffer_size, r.size) << r.failing;
    EXPECT_EQ(run.io_buffer != nullptr, had) << r.failing;
    std::free(run.io_buffer);
  }
}

}  // namespace

namespace {

// A run killed where it had given its new patch file a hidden name leaves
// that file behind; the next run on the patch file removes it, and nothing
// else that merely looks alike.
TEST(DriverE2E, HiddenFilesOfAKilledRunAreRemovedByTheNext) {
  for (bool existing : {false, true}) {
    temp_dir dir;
    write_file(dir.file("old"), "the old text of the file");
    write_file(dir.file("new"), "the new text of the file");
    if (existing) {
      write_file(dir.file("old0"), "another old file");
      ASSERT_EQ(run_program(morlaxen_path(), {"old0", "new", "patch"}, dir.path).exit_code, 0);
    }
    const std::vector<std::string> stale = {".patch.morlaxen-a1b2c3", ".patch.morlaxen-zzzzzz"};
    const std::vector<std::string> kept = {".patch.morlaxen-a1b2c", ".patch.morlaxen-a1b2c3d",
                                           ".other.morlaxen-a1b2c3", ".patch.quorin-a1b2c3",
                                           "patch.morlaxen-a1b2c3"};
    for (const std::string& n : stale) write_file(dir.file(n), "left over");
    for (const std::string& n : kept) write_file(dir.file(n), "not ours");
    ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "patch"}, dir.path).exit_code, 0);
    for (const std::string& n : stale) EXPECT_FALSE(file_exists(dir.file(n))) << n;
    for (const std::string& n : kept) EXPECT_EQ(read_file(dir.file(n)), to_bytes("not ours")) << n;
  }
}

// The patch file keeps its permission bits; a symbolic link to it stays a
// link and its target gets the new file; another hard link keeps the file
// as it was.
TEST(DriverE2E, TheNewPatchFileTakesThePlaceOfTheOld) {
  temp_dir dir;
  write_file(dir.file("old1"), "the first old text of the file");
  write_file(dir.file("old2"), "the second old text of the file");
  write_file(dir.file("new"), "the new text of the file");
  mkdir(dir.file("real").c_str(), 0700);
  ASSERT_EQ(symlink("real/patch", dir.file("link").c_str()), 0);
  ASSERT_EQ(run_program(morlaxen_path(), {"old1", "new", "link"}, dir.path).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const bytes one = read_file(dir.file("real/patch"));
  ASSERT_EQ(chmod(dir.file("real/patch").c_str(), 0640), 0);
  ASSERT_EQ(link(dir.file("real/patch").c_str(), dir.file("hard").c_str()), 0);
  // Only a process that may give files away can keep another owner.
  const bool other_owner =
      geteuid() == 0 && chown(dir.file("real/patch").c_str(), 65534, 65534) == 0;

  ASSERT_EQ(run_program(morlaxen_path(), {"old2", "new", "link"}, dir.path).exit_code, 0);
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.file("real/patch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_nlink, 1u);
  if (other_owner) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(word_at(read_file(dir.file("real/patch")), 8), 2u);
  EXPECT_EQ(read_file(dir.file("hard")), one);
}

}  // namespace
