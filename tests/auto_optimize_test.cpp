// The AUTO optimizer: the copy of the kept stream, its failures, the console
// bytes of whole AUTO runs, and that the kept entry is what the chosen mode
// alone writes.
#include "morlaxen/auto_sequential.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/seams.h"
#include "files/file_identity.h"
#include "morlaxen/end_run.h"
#include "morlaxen/run_driver.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

// In a child: a run state whose patch file "patch" this run created (still
// empty, as a run leaves it while it writes the new version "written"), and
// a kept stream holding `data`, of which `claimed` bytes are to be copied.
process_result copy_in_child(const temp_dir& dir, const bytes& data, int32_t claimed,
                             uint32_t io_size, long fail_write_at) {
  return run_in_child([&] {
    if (chdir(dir.path.c_str()) != 0) _exit(97);
    run_state& run = the_run();
    run.settings.patch_name = run.patch_name = "patch";
    run.patch_size = 0;
    run.patch_loaded = std::fopen("patch", "a+b");
    run.patch_target = "patch";
    stamp_of(fileno(run.patch_loaded), run.patch_stamp);
    run.created_patch = true;  // as a run that created the patch file
    run.created_stamp = run.patch_stamp;
    run.patch_file = std::fopen("written", "w+b");
    run.io_buffer = static_cast<uint8_t*>(std::malloc(io_size));
    run.io_buffer_size = io_size;
    FILE* kept = std::tmpfile();
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), kept);
    seam_control() = seam_plan{};
    seam_control().fail_write_at = fail_write_at;
    copy_kept_stream(run, kept, 20 + claimed);
    end_run(nullptr, 0, false);
  });
}

TEST(AutoCopy, ArrivesByteForByteInSeveralChunks) {
  temp_dir dir;
  rng r(3);
  const bytes data = random_bytes(r, 1000);
  for (uint32_t io : {12u, 13u, 1000u, 409600u}) {
    unlink(dir.file("patch").c_str());
    process_result p = copy_in_child(dir, data, 1000, io, 0);
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("written")), data) << io;
  }
  unlink(dir.file("patch").c_str());
  EXPECT_EQ(copy_in_child(dir, {}, 0, 12, 0).exit_code, 0);  // an empty stream copies nothing
  EXPECT_TRUE(read_file(dir.file("written")).empty());
}

TEST(AutoCopy, ShortReadAndShortWriteEndTheRunAndDeleteTheFile) {
  temp_dir dir;
  rng r(4);
  const bytes data = random_bytes(r, 100);
  process_result short_read = copy_in_child(dir, data, 101, 12, 0);
  EXPECT_EQ(short_read.exit_code, 15);
  EXPECT_EQ(short_read.out, "Error while reading temporary file\nFile patch deleted.\n");
  EXPECT_FALSE(file_exists(dir.file("patch")));

  process_result short_write = copy_in_child(dir, data, 100, 12, 3);
  EXPECT_EQ(short_write.exit_code, 15);
  EXPECT_EQ(short_write.out, "Error while writing patch\nFile patch deleted.\n");
  EXPECT_FALSE(file_exists(dir.file("patch")));
}

// A whole run of the driver in a child, with a seam plan.
process_result drive(const temp_dir& dir, std::vector<std::string> args, seam_plan plan = {}) {
  return run_in_child([&] {
    if (chdir(dir.path.c_str()) != 0) _exit(97);
    std::vector<std::string> store = {"morlaxen"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    seam_control() = plan;
    run_morlaxen(int(store.size()), argv.data());
  });
}

TEST(AutoRun, EveryPassNeedsItsTemporaryFile) {
  for (long failing : {1L, 2L, 4L}) {
    temp_dir dir;
    write_file(dir.file("old"), "an old file of some length");
    write_file(dir.file("new"), "a new file of some length!");
    seam_plan plan;
    plan.fail_tmpfile_at = failing;
    process_result r = drive(dir, {"old", "new", "patch", "AUTO"}, plan);
    EXPECT_EQ(r.exit_code, 15) << failing;
    const std::string tail = "Cannot open temporary file.\nFile patch deleted.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_FALSE(file_exists(dir.file("patch")));
  }
}

// The fourth allocation of a run is the first table of the old file's index
// (after the argument flags and the two file buffers).
TEST(AutoRun, WithoutOldFileListsAutoIsAModeThreeRun) {
  temp_dir dir;
  write_file(dir.file("old"), "an old file of some length");
  write_file(dir.file("new"), "a new file of some length!");
  seam_plan plan;
  plan.fail_alloc_at = 4;
  process_result r = drive(dir, {"old", "new", "patch", "AUTO"}, plan);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string head =
      "Not enough memory for lists - using mode 3 and linear search.\n"
      "Working on old\n Creating patchfile\n\r  0%";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_EQ(r.out.find("Pass"), std::string::npos);
  const bytes patch = read_file(dir.file("patch"));
  ASSERT_GE(patch.size(), 32u);
  EXPECT_EQ(patch[31], 3);  // entry type
}

}  // namespace
