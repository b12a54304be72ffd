// Quorin's in-place, CHECK, standard-input and folder forms on the built
// binaries: exact console bytes on both streams, return codes, and every
// file of the folder afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/container_layout.h"
#include "patchfile/crc.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

// The child runs with the temporary folder as its working directory, so tests pass short relative
// names and the console texts they compare hold those same short names, not the folder's path.
process_result morlaxen(const temp_dir& dir, std::vector<std::string> args) {
  return run_program(morlaxen_path(), args, dir.path);
}
// The limits stay at their defaults unless a test gives standard input a file or asks for a
// terminal as the output.
process_result quorin(const temp_dir& dir, std::vector<std::string> args,
                      const run_limits& l = {}) {
  return run_program(quorin_path(), args, dir.path, l);
}

// Eight digits padded with zeros, so 0x1a2b becomes "00001a2b"; the ninth char is the terminating
// null.
std::string hex(uint32_t v) {
  char s[9];
  std::snprintf(s, sizeof s, "%08x", v);
  return s;
}

// lstat reports on a symbolic link itself, where stat would follow it and hide that the link was
// replaced. If the name is missing, the zeroed struct gives mode 0, which fails both the S_ISLNK
// and the permission checks.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// Old and new versions of text-like files that differ by a few edits.
struct version_pair {
  bytes old_data, new_data;
};
// Both halves come from one generator, so the old data must be drawn first. Each pair is fixed by
// its seed and size, and tests use different seeds to get unrelated files.
version_pair make_pair_of(uint64_t seed, size_t size) {
  rng r(seed);
  version_pair p;
  p.old_data = structured_bytes(r, size);
  p.new_data = edited_copy(r, p.old_data, 4);
  return p;
}

// Adds one entry to the file "patch". Repeated calls on one folder append, so the call order gives
// the entry numbers that the console texts name, counted from 1. A failing ASSERT here leaves only
// this helper; the calling test runs on.
void add_entry(const temp_dir& dir, const version_pair& p, const std::string& mode = "1") {
  write_file(dir.file("o.tmp"), p.old_data);
  write_file(dir.file("n.tmp"), p.new_data);
  ASSERT_EQ(morlaxen(dir, {"o.tmp", "n.tmp", "patch", "MODE", mode}).exit_code, 0);
  // The two inputs go away so that the folder holds just the patch file and what the test itself
  // puts there.
  unlink(dir.file("o.tmp").c_str());
  unlink(dir.file("n.tmp").c_str());
}

TEST(QuorinInPlace, ReplacesTheOldFileAndThenFindsItDone) {
  temp_dir dir;
  const version_pair p = make_pair_of(1, 20000);
  add_entry(dir, p);
  write_file(dir.file("f"), p.old_data);
  // 0751 is not a mode that a newly created file gets by default, so finding it afterwards shows
  // that it was carried over from the old file.
  chmod(dir.file("f").c_str(), 0751);
  process_result r = quorin(dir, {"f", "f", "patch"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Working on f\n Rebuilding f...\nFinished.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("f")), p.new_data);
  // The mask drops the file type bits that st_mode also holds and keeps the permission, set-id and
  // sticky bits.
  EXPECT_EQ(mode_of(dir.file("f")) & 07777, 0751u);

  // The owner and group stay too, where this test may give the file others.
  if (chown(dir.file("f").c_str(), 4321, 4322) == 0) {
    // Giving a file away normally needs root, so this branch is skipped for other users. The first
    // run left the new data in f, so the old data has to go back or there would be nothing to
    // replace.
    write_file(dir.file("f"), p.old_data);
    ASSERT_EQ(quorin(dir, {"f", "f", "patch"}).exit_code, 0);
    struct stat st {};
    stat(dir.file("f").c_str(), &st);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }

  // f holds the new data here whether or not the branch above ran. A second run must count as
  // success and leave the bytes alone.
  process_result again = quorin(dir, {"f", "f", "patch"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "Working on f\nAlready new: f (entry 1).\nFinished.\n");
  EXPECT_EQ(read_file(dir.file("f")), p.new_data);
}

// A new file given as a symbolic link: its target gets the new file, the
// link stays; a second hard link keeps the old file (only the name given is
// replaced).
TEST(QuorinInPlace, LinksStayAndTheirTargetIsReplaced) {
  temp_dir dir;
  const version_pair p = make_pair_of(2, 5000);
  add_entry(dir, p);
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  write_file(dir.file("real/f"), p.old_data);
  // A relative link target is resolved from the link's own folder, so this reaches real/f from any
  // working directory.
  ASSERT_EQ(symlink("real/f", dir.file("link").c_str()), 0);
  ASSERT_EQ(quorin(dir, {"link", "link", "patch"}).exit_code, 0);
  EXPECT_TRUE(S_ISLNK(mode_of(dir.file("link"))));
  EXPECT_EQ(read_file(dir.file("real/f")), p.new_data);

  // Here the old file and the new name differ: the rebuilt file must land in the link's target,
  // while the file it was rebuilt from keeps its bytes.
  write_file(dir.file("old"), p.old_data);
  write_file(dir.file("elsewhere"), "x");
  ASSERT_EQ(symlink("elsewhere", dir.file("to-elsewhere").c_str()), 0);
  ASSERT_EQ(quorin(dir, {"old", "to-elsewhere", "patch"}).exit_code, 0);
  EXPECT_TRUE(S_ISLNK(mode_of(dir.file("to-elsewhere"))));
  EXPECT_EQ(read_file(dir.file("elsewhere")), p.new_data);
  EXPECT_EQ(read_file(dir.file("old")), p.old_data);

  // Both names now share one inode. Writing into the file itself would change "second" as well, so
  // its old bytes afterwards show that another file was put under the name "old".
  ASSERT_EQ(link(dir.file("old").c_str(), dir.file("second").c_str()), 0);
  ASSERT_EQ(quorin(dir, {"old", "old", "patch"}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("old")), p.new_data);
  EXPECT_EQ(read_file(dir.file("second")), p.old_data);
}

TEST(QuorinCheck, SaysWhetherThePatchAppliesAndWritesNothing) {
  temp_dir dir;
  const version_pair p = make_pair_of(3, 8000);
  add_entry(dir, p);
  write_file(dir.file("old"), p.old_data);
  write_file(dir.file("new"), p.new_data);
  write_file(dir.file("other"), "unrelated");
  const bytes patch = read_file(dir.file("patch"));

  struct check_case {
    std::string file;
    int code;
    std::string out, err;
  };
  // The three outcomes of a check: an old file and an already new one both return 0, a file that
  // fits no entry returns 5. Only the last writes to standard error, with the program's name in
  // front and no final period.
  const std::vector<check_case> cases = {
      {"old", 0,
       "Working on old\n Checking the patch for old...\nPatch applies to old (entry 1).\nFinished.\n",
       ""},
      {"new", 0, "Working on new\nAlready new: new (entry 1).\nFinished.\n", ""},
      {"other", 5, "Working on other\nNo patches for other in patch.\n",
       "quorin: No patches for other in patch\n"},
  };
  for (const check_case& c : cases) {
    // The keyword is in lower case here and in capitals further down; both spellings must work.
    process_result r = quorin(dir, {c.file, "patch", "check"});
    EXPECT_EQ(r.exit_code, c.code) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
  }
  EXPECT_EQ(read_file(dir.file("old")), p.old_data);
  EXPECT_EQ(read_file(dir.file("patch")), patch);

  // A stream that rebuilds something else than its CRC says.
  bytes bad = patch;
  // Flipping one bit of the stored CRC of the new file leaves the data stream intact, so the
  // rebuild itself succeeds and only the comparison after it can fail.
  put_be32(bad.data() + 24, get_be32(patch.data() + 24) ^ 1);
  // The patch file's own CRC, at offset 4, covers everything from offset 8 on. It has to be
  // computed after the edit above, or the file would be at odds with its own CRC and the test
  // would not isolate the entry's CRC.
  put_be32(bad.data() + 4, crc_memory(bad.data() + 8, bad.size() - 8));
  write_file(dir.file("bad"), bad);
  process_result r = quorin(dir, {"old", "bad", "CHECK"});
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out,
            "Working on old\n Checking the patch for old...\n"
            "Patch for old does not apply: the rebuilt file does not match its CRC.\n");
  EXPECT_EQ(r.err,
            "quorin: Patch for old does not apply: the rebuilt file does not match its CRC\n");
}

TEST(QuorinInput, APatchFileNamedDashIsReadFromStandardInput) {
  temp_dir dir;
  const version_pair p = make_pair_of(4, 30000);
  add_entry(dir, p);
  write_file(dir.file("old"), p.old_data);
  run_limits from_file;
  from_file.input_file = dir.file("patch");
  process_result r = quorin(dir, {"old", "rebuilt", "-"}, from_file);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir.file("rebuilt")), p.new_data);
  // Without this, the file left by the first run would satisfy the comparison after the piped run,
  // even if that run wrote nothing.
  unlink(dir.file("rebuilt").c_str());

  // Through a pipe, as from a decompressor; the folder form too.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("sub/f"), p.old_data);
  // The shell sets $0 to the argument after the script, which passes the program's path without
  // quoting it into the script text. Each command needs its own cat, since a pipe can be read only
  // once. A pipeline returns the status of its last command, so the exit code is Quorin's.
  process_result piped = run_program(
      "/bin/sh",
      {"-c", "cat patch | \"$0\" old rebuilt - && cat patch | \"$0\" - UPDATE sub", quorin_path()},
      dir.path);
  EXPECT_EQ(piped.exit_code, 0) << piped.out << piped.err;
  EXPECT_EQ(read_file(dir.file("rebuilt")), p.new_data);
  EXPECT_EQ(read_file(dir.file("sub/f")), p.new_data);

  // A damaged patch file on standard input is named as given.
  write_file(dir.file("junk"), "not a patch file at all");
  run_limits junk;
  junk.input_file = dir.file("junk");
  process_result bad = quorin(dir, {"old", "rebuilt", "-"}, junk);
  EXPECT_EQ(bad.exit_code, 15);
  EXPECT_EQ(bad.out, "Working on old\nFile - is not a Morlaxen patchfile.\n");
  EXPECT_EQ(bad.err, "quorin: File - is not a Morlaxen patchfile\n");
}

// Progress lines are for a terminal; through a pipe only the steps remain.
TEST(QuorinConsole, ProgressLinesOnlyOnATerminal) {
  temp_dir dir;
  const version_pair p = make_pair_of(5, 4000);
  add_entry(dir, p);
  write_file(dir.file("old"), p.old_data);
  // Without the terminal setting, the CRC lines and the percentages must both be absent.
  process_result piped = quorin(dir, {"old", "rebuilt", "patch"});
  EXPECT_EQ(piped.out, "Working on old\n Rebuilding rebuilt...\nFinished.\n");

  run_limits terminal;
  terminal.terminal = true;
  process_result shown = quorin(dir, {"old", "rebuilt", "patch"}, terminal);
  EXPECT_EQ(shown.exit_code, 0);
  // Escape sequences: cursor up one line, then erase to the end of that line. Each CRC line is
  // thus wiped before the next step is printed in its place.
  const std::string up = "\x1b[1A\x1b[K";
  const std::string head = "Working on old\n CRC patch...\n" + up + " CRC old...\n" + up +
                           " Rebuilding rebuilt...\n\r  0%";
  // The carriage return goes back over the running percentage and the erase clears it, so the
  // final 100% stands on a clean line.
  const std::string tail = "\r100%\r\x1b[K 100%\nFinished.\n";
  // The percentages in between depend on how the work proceeds, so only both ends are compared.
  // The size check keeps the subtraction for the tail from wrapping below zero and keeps head and
  // tail from overlapping.
  ASSERT_GE(shown.out.size(), head.size() + tail.size()) << shown.out;
  EXPECT_EQ(shown.out.substr(0, head.size()), head);
  EXPECT_EQ(shown.out.substr(shown.out.size() - tail.size()), tail);
}

TEST(QuorinConsole, FailuresAlsoGoToStandardErrorWithTheReason) {
  temp_dir dir;
  const version_pair p = make_pair_of(6, 3000);
  add_entry(dir, p);
  write_file(dir.file("old"), p.old_data);
  // An empty `out` means that standard output is not compared; `err` is compared in every case.
  struct failure_case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // A file or folder that cannot be opened returns 10, a failed write 15, unusable arguments 5.
  // The system's reason appears on standard error only. A missing old file fails before the
  // "Working on" line, a missing patch file after it.
  const std::vector<failure_case> cases = {
      {{"missing", "rebuilt", "patch"},
       10,
       "\nError while opening missing.\n\n",
       "quorin: Error while opening missing: No such file or directory\n"},
      {{"old", "rebuilt", "nopatch"},
       10,
       "Working on old\n\nError while opening nopatch.\n\n",
       "quorin: Error while opening nopatch: No such file or directory\n"},
      {{"old", "no/such/folder/rebuilt", "patch"},
       15,
       "Working on old\n Rebuilding no/such/folder/rebuilt...\n\nError while writing no/such/folder/rebuilt.\n\n",
       "quorin: Error while writing no/such/folder/rebuilt: No such file or directory\n"},
      {{"patch", "UPDATE", "nofolder"},
       10,
       "\nError while opening nofolder.\n\n",
       "quorin: Error while opening nofolder: No such file or directory\n"},
      {{"patch", "UPDATE", "old"},
       5,
       "Cannot update old, which is not a folder.\n",
       "quorin: Cannot update old, which is not a folder\n"},
      {{"old", "rebuilt"}, 5, "", "quorin: Required arguments missing\n"},
  };
  for (const failure_case& c : cases) {
    process_result r = quorin(dir, c.args);
    // The first two arguments label a failure, so every row needs at least two.
    EXPECT_EQ(r.exit_code, c.code) << c.args[0] << " " << c.args[1];
    if (!c.out.empty()) {  // else the usage text
      EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    }
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
}

// A small release: files in nested folders, two with the same bytes, one
// already new, one that matches an entry only by size, a link to an old
// file outside the folder (not followed), an entry whose file is missing.
struct folder_fixture {
  temp_dir dir;
  std::vector<version_pair> pairs;
  // pairs[k] becomes entry k + 1. The sizes asked for, 3000, 3500, 4000 and 4500 bytes, set the
  // old files apart, so a file's size already narrows down which entry it can belong to.
  folder_fixture() {
    for (uint64_t k = 0; k < 4; ++k) pairs.push_back(make_pair_of(10 + k, 3000 + 500 * k));
    for (const version_pair& p : pairs) add_entry(dir, p);
    mkdir(dir.file("app").c_str(), 0755);
    mkdir(dir.file("app/bin").c_str(), 0755);
    mkdir(dir.file("app/lib").c_str(), 0755);
    mkdir(dir.file("app/lib/deep").c_str(), 0755);
    write_file(dir.file("app/bin/tool"), pairs[0].old_data);
    chmod(dir.file("app/bin/tool").c_str(), 0750);
    // The same old bytes as app/bin/tool, so entry 1 has to be applied to two files.
    write_file(dir.file("app/lib/deep/copy"), pairs[0].old_data);
    write_file(dir.file("app/lib/data"), pairs[1].old_data);
    write_file(dir.file("app/lib/done"), pairs[2].new_data);
    // As long as the old file of entry 2 but with other bytes, so only its CRC rules it out.
    bytes same_size(pairs[1].old_data.size(), 'x');
    write_file(dir.file("app/same-size"), same_size);
    write_file(dir.file("outside"), pairs[3].old_data);
    // The target is resolved from app, so it reaches the file outside. That file is the old file
    // of entry 4: if the walk followed the link, entry 4 would no longer be listed as missing.
    // EXPECT is used because an ASSERT cannot return from a constructor.
    EXPECT_EQ(symlink("../outside", dir.file("app/link").c_str()), 0);
  }
  // Builds the exact line for entry k, counted from 1 as on the console, hence the k - 1. The size
  // and CRC are taken from the old data, so the expected text follows the generated bytes.
  std::string entry_line(int k) const {
    const bytes& o = pairs[size_t(k - 1)].old_data;
    return "No file for entry " + std::to_string(k) + ": old file of " + std::to_string(o.size()) +
           " bytes, CRC " + hex(crc_memory(o.data(), o.size())) + ".\n";
  }
};

TEST(QuorinFolder, UpdatesEveryOldFileAndListsTheEntriesWithoutOne) {
  folder_fixture f;
  const temp_dir& dir = f.dir;
  const std::string missing = f.entry_line(4);
  const std::string hint =
      "Hint: no file in app has that size and CRC; such a file was changed, removed or is of "
      "another version (quorin patch LIST shows every entry).\n";

  // The check has to come before the update, while the old files are still there. The files are
  // listed in order of their paths, and app/same-size is not mentioned without VERBOSE.
  process_result check = quorin(dir, {"patch", "UPDATE", "app", "CHECK"});
  EXPECT_EQ(check.exit_code, 5);
  EXPECT_EQ(check.out,
            "Working on app\n"
            "Patch applies to app/bin/tool (entry 1).\n"
            "Patch applies to app/lib/data (entry 2).\n"
            "Patch applies to app/lib/deep/copy (entry 1).\n"
            "Already new: app/lib/done (entry 3).\n" +
                missing + hint + "3 files to update, 1 already new.\n");
  // Cuts the final period and newline off the line, since the message on standard error has no
  // period.
  EXPECT_EQ(check.err, "quorin: " + missing.substr(0, missing.size() - 2) + "\n");
  EXPECT_EQ(read_file(dir.file("app/bin/tool")), f.pairs[0].old_data);

  process_result r = quorin(dir, {"patch", "UPDATE", "app"});
  // Still 5 although three files were updated, because entry 4 found no file.
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out,
            "Working on app\n"
            "Updated app/bin/tool (entry 1).\n"
            "Updated app/lib/data (entry 2).\n"
            "Updated app/lib/deep/copy (entry 1).\n"
            "Already new: app/lib/done (entry 3).\n" +
                missing + hint + "3 files updated, 1 already new.\n");
  EXPECT_EQ(read_file(dir.file("app/bin/tool")), f.pairs[0].new_data);
  EXPECT_EQ(mode_of(dir.file("app/bin/tool")) & 07777, 0750u);
  EXPECT_EQ(read_file(dir.file("app/lib/deep/copy")), f.pairs[0].new_data);
  EXPECT_EQ(read_file(dir.file("app/lib/data")), f.pairs[1].new_data);
  EXPECT_EQ(read_file(dir.file("app/lib/done")), f.pairs[2].new_data);
  EXPECT_EQ(read_file(dir.file("app/same-size")), bytes(f.pairs[1].old_data.size(), 'x'));
  EXPECT_EQ(read_file(dir.file("outside")), f.pairs[3].old_data);
  EXPECT_TRUE(S_ISLNK(mode_of(dir.file("app/link"))));

  // VERBOSE names the file that was read for its size but matches nothing.
  process_result verbose = quorin(dir, {"patch", "UPDATE", "app", "CHECK", "VERBOSE"});
  EXPECT_EQ(verbose.exit_code, 5);
  EXPECT_NE(
      verbose.out.find("Already new: app/lib/done (entry 3).\n No entry for app/same-size.\n"),
      std::string::npos)
      << verbose.out;

  // With the last old file in the folder, every entry is applied or done.
  write_file(dir.file("app/lib/last"), f.pairs[3].old_data);
  // The folder's name is echoed as typed, with its slash, but the paths below it must not get a
  // second one. The unmatched app/same-size does not keep the run from returning 0.
  process_result rest = quorin(dir, {"patch", "update", "app/"});
  EXPECT_EQ(rest.exit_code, 0);
  EXPECT_EQ(rest.out,
            "Working on app/\n"
            "Already new: app/bin/tool (entry 1).\n"
            "Already new: app/lib/data (entry 2).\n"
            "Already new: app/lib/deep/copy (entry 1).\n"
            "Already new: app/lib/done (entry 3).\n"
            "Updated app/lib/last (entry 4).\n"
            "1 file updated, 4 already new.\n"
            "Finished.\n");
  EXPECT_EQ(rest.err, "");
  EXPECT_EQ(read_file(dir.file("app/lib/last")), f.pairs[3].new_data);
}

// A later entry copies from data that an earlier one stored in the patch
// file: it applies from the patch file's bytes, with or without the earlier
// entry's file.
TEST(QuorinFolder, ChainedEntriesApplyOnTheirOwn) {
  temp_dir dir;
  rng r(9);
  // Random bytes hardly compress, so storing them a second time would cost about 20000 bytes. That
  // makes the size of the second entry a measure of whether it copied.
  const bytes shared = random_bytes(r, 20000);
  version_pair first{random_bytes(r, 3000), shared};
  // Its old file has nothing in common with its new one, so the data stored by the first entry is
  // the only cheap source.
  version_pair second{random_bytes(r, 3000), edited_copy(r, shared, 5)};
  add_entry(dir, first);
  // Taken between the two additions, so that the difference below is the size of the second entry
  // alone.
  const size_t first_size = read_file(dir.file("patch")).size();
  add_entry(dir, second);
  ASSERT_LT(read_file(dir.file("patch")).size() - first_size, 5000u) << "no copy from entry 1";
  mkdir(dir.file("tree").c_str(), 0755);
  write_file(dir.file("tree/second"), second.old_data);
  // Returns 5 because the first entry has no file in the tree, yet the second one must still be
  // rebuilt in full.
  process_result alone = quorin(dir, {"patch", "UPDATE", "tree"});
  EXPECT_EQ(alone.exit_code, 5) << alone.out;
  EXPECT_EQ(read_file(dir.file("tree/second")), second.new_data);
  // Both, the later one first in the walk.
  write_file(dir.file("tree/second"), second.old_data);
  // The name sorts after "second", so entry 2 is applied while the file of entry 1 is still old.
  write_file(dir.file("tree/z-first"), first.old_data);
  process_result both = quorin(dir, {"patch", "UPDATE", "tree"});
  EXPECT_EQ(both.exit_code, 0) << both.out;
  EXPECT_EQ(read_file(dir.file("tree/second")), second.new_data);
  EXPECT_EQ(read_file(dir.file("tree/z-first")), first.new_data);
}

// A patch file that Morlaxen would not write: its second entry is for the
// same old file as its first, so no file can ever reach it.
TEST(QuorinFolder, AnEntryForTheSameOldFileAsAnEarlierOneIsNamed) {
  temp_dir dir;
  const version_pair p = make_pair_of(20, 2000);
  add_entry(dir, p, "3");
  bytes patch = read_file(dir.file("patch"));
  // Everything behind the header is the one entry, so appending these bytes repeats it exactly.
  const bytes entry(patch.begin() + header_size, patch.end());
  patch.insert(patch.end(), entry.begin(), entry.end());
  // The entry count at offset 8 lies within the range that the file's CRC covers, so it must be
  // raised before the CRC is computed again.
  put_be32(patch.data() + 8, 2);
  put_be32(patch.data() + 4, crc_memory(patch.data() + 8, patch.size() - 8));
  write_file(dir.file("patch"), patch);
  mkdir(dir.file("tree").c_str(), 0755);
  write_file(dir.file("tree/f"), p.old_data);
  process_result r = quorin(dir, {"patch", "UPDATE", "tree"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out,
            "Working on tree\nUpdated tree/f (entry 1).\n"
            "No file for entry 2: entry 1 has the same old file.\n"
            "1 file updated, 0 already new.\n");
  EXPECT_EQ(read_file(dir.file("tree/f")), p.new_data);
}

// Only files of an entry's size are read: a sparse file beyond 2 GiB, which
// Quorin cannot load, is never opened.
TEST(QuorinFolder, OnlyFilesOfAnEntrysSizeAreRead) {
  temp_dir dir;
  const version_pair p = make_pair_of(21, 2000);
  add_entry(dir, p);
  mkdir(dir.file("tree").c_str(), 0755);
  write_file(dir.file("tree/f"), p.old_data);
  write_file(dir.file("tree/huge"), "");
  // Extending a file this way stores no data blocks where sparse files are supported. 3LL << 30 is
  // 3221225472 bytes; with a plain int the shift would overflow.
  if (truncate(dir.file("tree/huge").c_str(), 3LL << 30) != 0) GTEST_SKIP() << "no sparse file";
  // A file of no entry's size is no failure: the run returns 0 with tree/huge still there.
  process_result r = quorin(dir, {"patch", "UPDATE", "tree"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir.file("tree/f")), p.new_data);
}

// A failure stops the walk: what was replaced before is complete, the file
// at fault and the rest are untouched, and no temporary file is left.
TEST(QuorinFolder, AFailureLeavesEveryFileWholeAndEndsWith15) {
  temp_dir dir;
  const version_pair good = make_pair_of(22, 2000), bad = make_pair_of(23, 2100);
  add_entry(dir, good);
  add_entry(dir, bad, "3");
  bytes patch = read_file(dir.file("patch"));
  // Each entry starts with a 4-byte length that does not count itself. If the first entry's length
  // is 500, the second begins 504 bytes after the header.
  const size_t second = header_size + 4 + get_be32(patch.data() + header_size);
  put_be32(patch.data() + second + 12, get_be32(patch.data() + second + 12) ^ 1);  // its CRCnew
  put_be32(patch.data() + 4, crc_memory(patch.data() + 8, patch.size() - 8));
  write_file(dir.file("patch"), patch);
  mkdir(dir.file("tree").c_str(), 0755);
  // The names fix the order of the walk: a good file, the one at fault, another good one. a and c
  // have the same old bytes, so c would be updated too if the walk went on.
  write_file(dir.file("tree/a"), good.old_data);
  write_file(dir.file("tree/b"), bad.old_data);
  write_file(dir.file("tree/c"), good.old_data);
  process_result r = quorin(dir, {"patch", "UPDATE", "tree"});
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out,
            "Working on tree\nUpdated tree/a (entry 1).\n"
            "Rebuilt tree/b does not match its CRC; nothing written.\n");
  EXPECT_EQ(r.err, "quorin: Rebuilt tree/b does not match its CRC; nothing written\n");
  EXPECT_EQ(read_file(dir.file("tree/a")), good.new_data);
  EXPECT_EQ(read_file(dir.file("tree/b")), bad.old_data);
  EXPECT_EQ(read_file(dir.file("tree/c")), good.old_data);
  // -A also lists names that start with a dot, so a leftover temporary file with a hidden name
  // would show up here.
  process_result list = run_program("/bin/ls", {"-A", "tree"}, dir.path);
  EXPECT_EQ(list.out, "a\nb\nc\n");
}

}  // namespace
