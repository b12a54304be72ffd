// Morlaxen then Quorin, on the built binaries: every mode rebuilds the new
// file byte for byte, also from patch files whose later entries copy from
// earlier ones; hostile patch files end with a message and return code 15
// (5 where the entry cannot be found), never with a crash or a partial file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "patchfile/crc.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/patch_bytes.h"
#include "support/process.h"

namespace {

// Runs in the temporary folder, so the tests pass bare names such as "old" and find those same
// names in the messages.
process_result morlaxen(const temp_dir& dir, std::vector<std::string> args) {
  return run_program(morlaxen_path(), args, dir.path);
}
process_result quorin(const temp_dir& dir, std::vector<std::string> args) {
  return run_program(quorin_path(), args, dir.path);
}

// One set of extra arguments for Morlaxen, placed after the old, new and patch names; an empty set
// runs it with its defaults.
struct mode_case {
  std::vector<std::string> args;
};

// Covers 31 argument sets: three without MODE, then 4 modes times 7 VARY values from -3 to 3. All
// of them work on the same pair of files, so a failure in one set points at its arguments and not
// at its data.
TEST(QuorinE2E, EveryModeRoundTrips) {
  std::vector<mode_case> modes = {{{}}, {{"AUTO"}}, {{"AUTO", "DEEP"}}};
  for (int m = 1; m <= 4; ++m)
    for (int v = -3; v <= 3; ++v)
      modes.push_back({{"MODE", std::to_string(m), "VARY", std::to_string(v)}});
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  rng r(5);
  const bytes old_data = structured_bytes(r, 60000);
  const bytes new_data = edited_copy(r, old_data, 25);
  for (const mode_case& mc : modes) {
    // A new folder for each set is needed because Morlaxen adds an entry to a patch file that
    // already exists; sharing one would let later sets copy from earlier entries.
    temp_dir dir;
    write_file(dir.file("old"), old_data);
    write_file(dir.file("new"), new_data);
    std::vector<std::string> args = {"old", "new", "patch"};
    args.insert(args.end(), mc.args.begin(), mc.args.end());
    std::string name;
    for (const std::string& a : mc.args) name += a + " ";
    ASSERT_EQ(morlaxen(dir, args).exit_code, 0) << name;
    process_result q = quorin(dir, {"old", "rebuilt", "patch"});
    ASSERT_EQ(q.exit_code, 0) << name << q.out;
    EXPECT_EQ(read_file(dir.file("rebuilt")), new_data) << name;
  }
}

// Makes two entries in one patch file, shows from the output and the size that the second one
// copies from the first, then rebuilds both new files from that same patch file.
TEST(QuorinE2E, LaterEntriesCopyFromEarlierOnes) {
  for (const std::string mode : {"1", "2", "4"}) {
    temp_dir dir;
    // Seeded inside the loop, so each mode gets identical data.
    rng r(9);
    // The second pair shares nothing with its old file but much with the
    // first entry's stored literal data.
    const bytes shared = random_bytes(r, 20000);
    // Random and unrelated to the shared data, so the first entry has nothing useful to copy and
    // must store about 20000 bytes as literals, which the second entry can then use.
    const bytes old1 = random_bytes(r, 3000);
    const bytes new1 = shared;
    const bytes old2 = random_bytes(r, 3000);
    bytes new2 = edited_copy(r, shared, 5);
    write_file(dir.file("old1"), old1);
    write_file(dir.file("new1"), new1);
    write_file(dir.file("old2"), old2);
    write_file(dir.file("new2"), new2);
    ASSERT_EQ(morlaxen(dir, {"old1", "new1", "patch", "MODE", mode}).exit_code, 0);
    // Taken between the two runs, since the growth of the file after this point is the cost of the
    // second entry.
    const size_t first_size = read_file(dir.file("patch")).size();
    process_result second = morlaxen(dir, {"old2", "new2", "patch", "MODE", mode, "VERBOSE"});
    ASSERT_EQ(second.exit_code, 0);
    EXPECT_NE(second.out.find(" in patch\n"), std::string::npos) << "no copy from the patch file";
    // Without copies from the first entry, the second would need close to 20000 bytes for its
    // random data; staying under 5000 is possible only by reusing what is already stored.
    EXPECT_LT(read_file(dir.file("patch")).size() - first_size, 5000u);
    for (int k : {1, 2}) {
      // Removes the result of the first round, so the second cannot pass on a leftover file. In
      // the first round there is nothing to remove and the failed unlink does no harm.
      unlink(dir.file("rebuilt").c_str());
      process_result q = quorin(dir, {"old" + std::to_string(k), "rebuilt", "patch"});
      ASSERT_EQ(q.exit_code, 0) << q.out;
      EXPECT_EQ(read_file(dir.file("rebuilt")), k == 1 ? new1 : new2);
    }
  }
}

TEST(QuorinE2E, ConsoleOfARebuildAndOfAList) {
  temp_dir dir;
  write_file(dir.file("old"), "the quick brown fox jumps over the lazy dog");
  write_file(dir.file("new"), "the quick red fox jumps over the lazy brown dog!");
  ASSERT_EQ(morlaxen(dir, {"old", "new", "patch"}).exit_code, 0);
  process_result q = quorin(dir, {"old", "rebuilt", "patch"});
  EXPECT_EQ(q.exit_code, 0);
  // "Working on old" and its newline are 15 characters, so this pins the very start of the output;
  // the check for "Finished." does the same for its last 10.
  EXPECT_EQ(q.out.substr(0, 15), "Working on old\n");
  EXPECT_NE(q.out.find(" Rebuilding rebuilt...\n"), std::string::npos);
  EXPECT_EQ(q.out.substr(q.out.size() - 10), "Finished.\n");
  process_result list = quorin(dir, {"patch", "LIST"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find(" File patch contains patches for 1 file.\n"), std::string::npos);
}

// Each refusal is checked by its return code, and where a file could have been harmed, by looking
// at that file afterwards. The one good patch file made here serves all the cases.
TEST(QuorinE2E, RefusesWithoutTouchingAnything) {
  temp_dir dir;
  write_file(dir.file("old"), "old data here");
  write_file(dir.file("new"), "new data here");
  write_file(dir.file("other"), "unrelated");
  ASSERT_EQ(morlaxen(dir, {"old", "new", "patch"}).exit_code, 0);

  // The file exists and can be read, but no entry was made from its content, which gives 5; an old
  // file that does not exist gives 10 further down.
  process_result none = quorin(dir, {"other", "rebuilt", "patch"});
  EXPECT_EQ(none.exit_code, 5);
  EXPECT_NE(none.out.find("No patches for other in patch.\n"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("rebuilt")));

  // The patch file is never a target (the old file is: an update in place).
  const bytes patch_before = read_file(dir.file("patch"));
  process_result self = quorin(dir, {"old", "patch", "patch"});
  EXPECT_EQ(self.exit_code, 5);
  EXPECT_NE(self.out.find("Cannot write patch over its patch file.\n"), std::string::npos)
      << self.out;
  EXPECT_EQ(read_file(dir.file("patch")), patch_before);
  EXPECT_EQ(quorin(dir, {"missing", "rebuilt", "patch"}).exit_code, 10);
  EXPECT_EQ(quorin(dir, {"old", "rebuilt"}).exit_code, 5);

  // What is not a regular file, such as a device or a pipe, is never
  // replaced by one, named directly or through a link.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  // The link's text is relative to the folder that holds it, so it leads to the pipe beside it.
  ASSERT_EQ(symlink("pipe", dir.file("pipe-link").c_str()), 0);
  for (const std::string target : {"pipe", "pipe-link"}) {
    process_result r = quorin(dir, {"old", target, "patch"});
    EXPECT_EQ(r.exit_code, 5) << target;
    EXPECT_NE(r.out.find("Cannot write " + target + ", which is not a regular file.\n"),
              std::string::npos)
        << r.out;
    // stat follows links, so for "pipe-link" this looks at what the link leads to. It would report
    // a regular file if either the pipe or the link itself had been replaced by one.
    struct stat st {};
    ASSERT_EQ(stat(dir.file(target).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << target;
  }
  // A device like /dev/null, where the system lets this test make one.
  if (mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return;
  EXPECT_EQ(quorin(dir, {"old", "null", "patch"}).exit_code, 5);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(QuorinE2E, KeepsThePermissionBitsOfTheOldFile) {
  temp_dir dir;
  write_file(dir.file("old"), "#!/bin/sh\necho old\n");
  write_file(dir.file("new"), "#!/bin/sh\necho new\n");
  // Set explicitly to an unusual value, so that a file created with default permissions cannot
  // match it by chance.
  chmod(dir.file("old").c_str(), 0751);
  ASSERT_EQ(morlaxen(dir, {"old", "new", "patch"}).exit_code, 0);
  // The target already exists with bits of its own, which shows that the old file's bits win over
  // those of the file being replaced.
  write_file(dir.file("rebuilt"), "existing");
  ASSERT_EQ(quorin(dir, {"old", "rebuilt", "patch"}).exit_code, 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("rebuilt").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(read_file(dir.file("rebuilt")), read_file(dir.file("new")));
}

// Truncated at every offset, and every byte flipped with the total CRC made
// valid again so that the entry and the decoder are reached.
TEST(QuorinE2E, HostilePatchFilesNeverCrashOrLeaveFiles) {
  temp_dir dir;
  write_file(dir.file("old"), "the quick brown fox jumps over the lazy dog");
  write_file(dir.file("new"), "the quick red fox jumps over the lazy brown dog!");
  ASSERT_EQ(morlaxen(dir, {"old", "new", "good", "MODE", "1"}).exit_code, 0);
  const bytes good = read_file(dir.file("good"));
  // "rebuilt" is left out on purpose: a refused run must not create it, nor leave a temporary file
  // under some other name.
  const std::set<std::string> names = {"good", "new", "old", "patch"};

  // Starts with an empty file and ends one byte short of the whole; each of these must be refused
  // with 15.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    write_file(dir.file("patch"), bytes(good.begin(), good.begin() + long(cut)));
    process_result q = quorin(dir, {"old", "rebuilt", "patch"});
    EXPECT_EQ(q.exit_code, 15) << "cut " << cut << "\n" << q.out;
    EXPECT_EQ(folder_names(dir.path), names) << "cut " << cut;
  }
  for (size_t at = 4; at < good.size(); ++at) {
    // Flips the lowest bit, the highest bit and then all eight, so each byte is tried with a small
    // change, a large one and its complement.
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      bytes bad = good;
      bad[at] ^= flip;
      // Flips at offsets 4 to 7 go in without this repair.
      if (at >= 8) fix_total_crc(bad);
      write_file(dir.file("patch"), bad);
      process_result q = quorin(dir, {"old", "rebuilt", "patch"});
      EXPECT_GE(q.signal, 0);
      EXPECT_EQ(q.signal, 0) << "at " << at;
      if (q.exit_code == 0) {  // a flip the format cannot see, e.g. in a copy's unused range
        EXPECT_EQ(read_file(dir.file("rebuilt")), read_file(dir.file("new"))) << "at " << at;
        // Needed for the folder check below, which expects no rebuilt file, and so that the next
        // flip starts from the same folder.
        unlink(dir.file("rebuilt").c_str());
      } else {
        EXPECT_TRUE(q.exit_code == 15 || q.exit_code == 5) << "at " << at << q.out;
      }
      EXPECT_EQ(folder_names(dir.path), names) << "at " << at;
    }
  }
}

// A one-entry patch file around a hand-made delta stream.
bytes patch_with_stream(const bytes& old_data, int32_t type, const bytes& stream,
                        uint32_t crc_new) {
  // The old file's size and CRC are the real ones, so the entry is found for it and the run gets
  // as far as the stream under test.
  return make_patch_file(
      {test_entry{int32_t(old_data.size()), crc_memory(old_data.data(), old_data.size()), crc_new,
                  type, 1, stream}});
}

TEST(QuorinE2E, MalformedStreamsAreRefused) {
  temp_dir dir;
  // 16 bytes, so valid positions in the old file are 0 to 15; position 16 is already outside it.
  const bytes old_data = to_bytes("0123456789abcdef");
  write_file(dir.file("old"), old_data);
  const std::vector<std::pair<std::string, bytes>> streams = {
      {"copy past the end of the old file", {0x85, 0xFE, 0x00, 0x00, 0x0E}},
      {"copy into the patch file header", {0x85, 0xFE, 0x00, 0x00, 0x10}},
      {"literal run of length 0 (long form)", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"literal run cut short", {0x05, 'a', 'b'}},
      {"copy without its position", {0x85}},
  };
  for (const auto& [what, stream] : streams) {
    write_file(dir.file("patch"), patch_with_stream(old_data, 1, stream, 0));
    process_result q = quorin(dir, {"old", "rebuilt", "patch"});
    EXPECT_EQ(q.exit_code, 15) << what << "\n" << q.out;
    EXPECT_NE(q.out.find("Bad patch for old in patch"), std::string::npos) << what << q.out;
    // Nothing in this test creates the file beforehand, so its mere existence would mean that a
    // refused stream had been written out.
    EXPECT_FALSE(file_exists(dir.file("rebuilt"))) << what;
  }
}

TEST(QuorinE2E, OutputBeyondTwoGigabytesIsRefusedEarly) {
  temp_dir dir;
  // As long as one copy, so each copy stays within the old file and only the total length can be
  // at fault.
  const bytes old_data(0xFFFFFF, 0);
  write_file(dir.file("old"), old_data);
  bytes stream;
  // 128 copies give 2,147,483,520 bytes, still 128 short of 2 GiB; the 129th goes past it, and 130
  // make 2,181,037,950. The stream itself is only 1300 bytes.
  for (int i = 0; i < 130; ++i) {  // each copies 0xFFFFFF bytes from position 0
    bytes copy = {0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00};
    stream.insert(stream.end(), copy.begin(), copy.end());
  }
  write_file(dir.file("patch"), patch_with_stream(old_data, 1, stream, 0));
  process_result q = quorin(dir, {"old", "rebuilt", "patch"});
  EXPECT_EQ(q.exit_code, 15) << q.out;
  EXPECT_FALSE(file_exists(dir.file("rebuilt")));
}

}  // namespace
