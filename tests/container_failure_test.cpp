// What the failures of the writing phase leave behind: a patch file that the
// run created is removed, one that it was appending to keeps its bytes (its
// new version never takes the name); a write that failed never ends in
// "Finished.".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "base/seams.h"
#include "files/file_identity.h"
#include "morlaxen/container_steps.h"
#include "morlaxen/run_state.h"
#include "patchfile/container.h"
#include "support/container_files.h"
#include "support/container_run.h"

namespace {

// Header words and delta writes of one run, in order: create_patch_file 3,
// begin_entry 6, the coder 1, finish_entry 7, final_check 1.
constexpr long create_writes = 3;
constexpr long entry_writes = 6 + 1;
constexpr long finishing_writes = 7 + 1;

const std::string appending_lines =
    " CRC old...\n" + up + " CRC patch...\n" + up +
    " File patch contains patches for 2 files - appending new data.\n";

bytes two_entry_file() {
  return make_patch_file(
      {entry_for("abc", "123456789", 3, 2, {1, 2, 3, 4, 5}), entry_for("abd", "xyz", 1)});
}

// A plan whose n-th seam write from `from` on fails (and every later one when sticky).
entry_plan failing_write(stage from, long n, bool sticky) {
  entry_plan p = plan_for(2, {9, 8, 7}, 1);
  p.hook = [=](stage s) {
    if (s != from) return;
    seam_control() = seam_plan{};
    seam_control().fail_write_at = n;
    seam_control().write_sticky = sticky;
  };
  return p;
}

// The finishing lines up to " CRC total %08lx\n", whose value depends on
// which word is missing.
std::string finishing_lines(bool old_crc_known) {
  return std::string(old_crc_known ? "\n" : " CRC old...\n") + up + " CRC new...\n" + up +
         " Final check:\n" + " CRC total...\n" + up + " CRC total ";
}

// `out` is `head`, eight hex digits and a line feed, then `tail`.
bool with_crc_between(const std::string& out, const std::string& head, const std::string& tail) {
  if (out.size() != head.size() + 9 + tail.size()) return false;
  if (out.compare(0, head.size(), head) != 0 ||
      out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string hex = out.substr(head.size(), 9);
  return hex.find_first_not_of("0123456789abcdef") == 8 && hex[8] == '\n';
}

}  // namespace

TEST(ContainerFailure, FailedMagicWriteDeletesTheNewFile) {
  run_folder f("abc", "new", std::nullopt);
  process_result r = f.run(failing_write(stage::before_header, 1, false));
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out, " Creating patchfile\n\nError while writing.\n\nFile patch deleted.\n");
  EXPECT_FALSE(f.patch_exists());
}

TEST(ContainerFailure, AnyFailedWriteDeletesACreatedFile) {
  for (bool sticky : {false, true})
    for (long n = 2; n <= create_writes + entry_writes + finishing_writes; ++n) {
      run_folder f("abc", "new", std::nullopt);
      process_result r = f.run(failing_write(stage::before_header, n, sticky));
      EXPECT_EQ(r.exit_code, 15) << n;
      if (n <= create_writes + entry_writes)
        EXPECT_EQ(r.out,
                  " Creating patchfile\n\nError while closing patch.\n\nFile patch deleted.\n")
            << n;
      else
        EXPECT_TRUE(with_crc_between(r.out, " Creating patchfile\n" + finishing_lines(false),
                                     "\nError while writing.\n\nFile patch deleted.\n"))
            << n << r.out;
      EXPECT_EQ(r.out.find("Finished."), std::string::npos) << n;
      EXPECT_FALSE(f.patch_exists()) << n;
    }
}

TEST(ContainerFailure, AnyFailedWriteRestoresAnAppendedFile) {
  const bytes before = two_entry_file();
  for (bool sticky : {false, true})
    for (long n = 1; n <= entry_writes + finishing_writes; ++n) {
      run_folder f("other", "new", before);
      process_result r = f.run(failing_write(stage::after_header, n, sticky));
      EXPECT_EQ(r.exit_code, 15) << n;
      if (n <= entry_writes)
        EXPECT_EQ(r.out, appending_lines + "\nError while closing patch.\n\nFile patch restored.\n")
            << n;
      else
        EXPECT_TRUE(with_crc_between(r.out, appending_lines + finishing_lines(true),
                                     "\nError while writing.\n\nFile patch restored.\n"))
            << n << r.out;
      EXPECT_EQ(r.out.find("Finished."), std::string::npos) << n;
      EXPECT_EQ(f.patch(), before) << n;
    }
}

TEST(ContainerFailure, FailedReopeningDeletesTheNewFile) {
  run_folder f("abc", "new", std::nullopt);
  entry_plan p = plan_for(1);
  p.hook = [&](stage s) {
    if (s != stage::after_delta) return;
    // No descriptor beyond those open now: the stream for updating the
    // result cannot be had once the written one is closed.
    int lowest_free = dup(1);
    close(lowest_free);
    const int limit = std::min(lowest_free, fileno(the_run().patch_file));
    struct rlimit rl = {rlim_t(limit), rlim_t(limit)};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(96);
  };
  process_result r = f.run(p);
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out, " Creating patchfile\n\nError while opening patch.\n\nFile patch deleted.\n");
  EXPECT_FALSE(f.patch_exists());
}

// Without a temporary file beside it the patch file cannot be replaced: the
// run fails before writing anything, the file as it was.
TEST(ContainerFailure, NoTemporaryFileLeavesThePatchFileAsItWas) {
  const bytes before = two_entry_file();
  for (bool append : {false, true}) {
    run_folder f("other", "new", append ? std::optional<bytes>(before) : std::nullopt);
    entry_plan p = plan_for(1);
    p.hook = [&](stage s) {
      if (s != (append ? stage::after_header : stage::before_header)) return;
      int lowest_free = dup(1);
      close(lowest_free);
      struct rlimit rl = {rlim_t(lowest_free), rlim_t(lowest_free)};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(96);
    };
    process_result r = f.run(p);
    EXPECT_EQ(r.exit_code, 15);
    if (append) {
      EXPECT_EQ(r.out, appending_lines + "Cannot open a temporary file beside patch.\n");
      EXPECT_EQ(f.patch(), before);
    } else {
      EXPECT_EQ(r.out, "Cannot open a temporary file beside patch.\nFile patch deleted.\n");
      EXPECT_FALSE(f.patch_exists());
    }
    std::set<std::string> left = {"new", "old"};
    if (append) left.insert("patch");
    EXPECT_EQ(folder_names(f.dir.path), left);
  }
}

// Another file put under the patch file's name during the run is never
// replaced, removed or written: the run fails and both files stay as they
// are, wherever the swap happens.
TEST(ContainerFailure, ANameSwappedDuringTheRunKeepsTheOtherFile) {
  const bytes before = two_entry_file();
  const bytes other = make_patch_file({entry_for("x", "y", 1)});
  for (bool append : {false, true})
    for (stage when : {stage::after_header, stage::after_delta, stage::after_finish}) {
      run_folder f("other", "new", append ? std::optional<bytes>(before) : std::nullopt);
      std::string moved = f.dir.file("moved");
      entry_plan p = plan_for(1);
      p.hook = [&](stage s) {
        if (s != when) return;
        if (std::rename("patch", moved.c_str()) != 0) _exit(96);
        write_file("patch", other);
      };
      process_result r = f.run(p);
      const std::string tail =
          "\nFile patch was changed or replaced during the run; it is left as it is.\n";
      EXPECT_EQ(r.exit_code, 15) << r.out;
      ASSERT_GE(r.out.size(), tail.size());
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
      EXPECT_EQ(f.patch(), other);
      EXPECT_EQ(read_file(moved), append ? before : bytes{});
    }
}

TEST(ContainerFailure, ShortReadOfAFinishingCrc) {
  const bytes before = two_entry_file();
  static counted_stream lying;
  struct row {
    std::optional<bytes> patch;
    bool old_stream;
    std::string out;
  };
  const row rows[] = {
      {std::nullopt, true,
       " Creating patchfile\n CRC old...\nError while reading.\nFile patch deleted.\n"},
      {std::nullopt, false,
       " Creating patchfile\n CRC old...\n" + up +
           " CRC new...\nError while reading.\nFile patch deleted.\n"},
      {before, false,
       appending_lines + "\n" + up + " CRC new...\nError while reading.\nFile patch restored.\n"},
  };
  for (const row& x : rows) {
    run_folder f("other", "new", x.patch);
    entry_plan p = plan_for(1);
    p.hook = [&](stage s) {
      if (s != stage::after_delta) return;
      lying.data = to_bytes(x.old_stream ? "other" : "new");
      lying.claimed = lying.data.size() + 1;
      (x.old_stream ? the_run().old_file : the_run().new_file) = open_counted(lying);
    };
    process_result r = f.run(p);
    EXPECT_EQ(r.exit_code, 15);
    EXPECT_EQ(r.out, x.out);
    if (x.patch)
      EXPECT_EQ(f.patch(), *x.patch);
    else
      EXPECT_FALSE(f.patch_exists());
  }
}

// An old or new file written after it was loaded: the entry would describe
// bytes that are no longer there. Caught when the files are read once more
// at the end of the entry, or by their size and time just before the patch
// file is replaced; either way a failure of the writing phase.
TEST(ContainerFailure, AnInputWrittenDuringTheRunFailsIt) {
  const bytes before = two_entry_file();
  struct row {
    const char* file;
    stage when;
  };
  const row rows[] = {{"old", stage::after_header},
                      {"new", stage::after_header},
                      {"old", stage::after_finish},
                      {"new", stage::after_finish}};
  for (bool append : {false, true})
    for (const row& x : rows) {
      run_folder f("other", "new", append ? std::optional<bytes>(before) : std::nullopt);
      entry_plan p = plan_for(1);
      p.hook = [&](stage s) {
        if (s != x.when) return;
        // Same size, other bytes, and a time the file system gives anew.
        write_file(x.file, std::string(x.file) == "old" ? "OTHER" : "NEW");
        std::error_code failed;
        std::filesystem::last_write_time(
            x.file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000),
            failed);
        if (failed) _exit(96);
      };
      process_result r = f.run(p);
      const std::string why = std::string(x.file) + (append ? " append" : " create");
      const std::string tail = std::string("\nFile ") + x.file + " was changed during the run.\n" +
                               (append ? "File patch restored.\n" : "File patch deleted.\n");
      EXPECT_EQ(r.exit_code, 15) << why;
      ASSERT_GE(r.out.size(), tail.size()) << why;
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << why << "\n" << r.out;
      if (append)
        EXPECT_EQ(f.patch(), before) << why;
      else
        EXPECT_FALSE(f.patch_exists()) << why;
    }
}

// The same for files large enough that the new one is read once more
// beside the old one: a change to either is told as before, the old file's
// first, and unchanged ones pass.
TEST(ContainerFailure, ALargeInputWrittenDuringTheRunFailsIt) {
  const std::string old_data(1500000, 'o'), new_data(1300000, 'n');
  struct row {
    const char* file;  // null: neither
    const char* text;
  };
  const row rows[] = {{"old", "old"}, {"new", "new"}, {nullptr, ""}};
  for (bool both : {false, true})
    for (const row& x : rows) {
      run_folder f(old_data, new_data, std::nullopt);
      entry_plan p = plan_for(1);
      p.hook = [&](stage s) {
        if (s != stage::after_header || !x.file) return;
        const bool old_file = std::string(x.file) == "old";
        std::string other = old_file ? old_data : new_data;
        other[other.size() / 2] = 'x';
        write_file(x.file, other);
        // Both changed: the old file's change is the one told.
        if (both)
          write_file(old_file ? "new" : "old",
                     std::string(old_file ? new_data : old_data).replace(7, 1, "y"));
      };
      process_result r = f.run(p);
      const std::string why = std::string(x.file ? x.file : "neither") + (both ? " both" : "");
      if (!x.file) {
        EXPECT_EQ(r.exit_code, 0) << why << "\n" << r.out;
        continue;
      }
      const std::string told = both ? "old" : x.file;
      const std::string tail =
          "\nFile " + told + " was changed during the run.\nFile patch deleted.\n";
      EXPECT_EQ(r.exit_code, 15) << why;
      ASSERT_GE(r.out.size(), tail.size()) << why;
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << why << "\n" << r.out;
      EXPECT_FALSE(f.patch_exists()) << why;
    }
}

TEST(ContainerFailure, FinalCheckRefusesAnotherVersion) {
  run_folder f("abc", "new", std::nullopt);
  entry_plan p = plan_for(1);
  p.hook = [](stage s) {
    if (s != stage::after_finish) return;
    // Spoiled in the result that the final check reads back.
    FILE* result = the_run().patch_file;
    if (std::fseek(result, 0, SEEK_SET) != 0 || std::fwrite("MLX3", 1, 4, result) != 4 ||
        std::fflush(result) != 0)
      _exit(96);
  };
  process_result r = f.run(p);
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out, " Creating patchfile\n CRC old...\n" + up + " CRC new...\n" + up +
                       " Final check:\nBad patchfile version.\nFile patch deleted.\n");
  EXPECT_FALSE(f.patch_exists());
}

TEST(ContainerFailure, SummaryStopsAtABrokenChain) {
  struct row {
    uint32_t patchsize;
    std::string row1;
  };
  const row rows[] = {
      {0x7FFFFFF0, "        3 | 582e7318 | 17820f49 |    3 |2147483632 |       2\n"},
      {5, "        3 | 582e7318 | 17820f49 |    3 |         5 |       2\n"},
      {0xFFFFFFF0, "        3 | 582e7318 | 17820f49 |    3 |       -16 |       2\n"},
  };
  for (const row& x : rows) {
    temp_dir dir;
    bytes file = two_entry_file();
    set_word(file, 12, x.patchsize);
    write_file(dir.file("patch"), file);
    process_result r = run_in_child([&] {
      if (chdir(dir.path.c_str()) != 0) _exit(97);
      run_state& run = the_run();
      run.settings.patch_name = run.patch_name = "patch";
      run.patch_file = std::fopen("patch", "r+b");
      run.patch_target = "patch";
      stamp_of(fileno(run.patch_file), run.patch_stamp);
      // As a run that created the patch file finds its new version.
      run.created_patch = true;
      run.created_stamp = run.patch_stamp;
      std::fseek(run.patch_file, 12, SEEK_SET);
      run.entry.file_count = 2;
      run_print_summary(run);
    });
    EXPECT_EQ(r.exit_code, 15);
    EXPECT_EQ(r.out, " File patch contains patches for 2 files.\n" + table_head + x.row1 +
                         "Bad patchfile (unexpected end of file)\nFile patch deleted.\n");
    EXPECT_FALSE(file_exists(dir.file("patch")));
  }
}
