/*
 * Runs a whole patch run for each test: a run_folder gets an old file, a new file and perhaps a
 * patch file, an entry_plan says what entry to write, and the exit code, the printed text or the
 * resulting bytes are compared. Expected files come from make_patch_file over test_entry values,
 * expected text from the small helpers below, so a plan and its entry must describe the same type,
 * blocks and delta. The first tests cover creating and appending, the later ones the refusals,
 * after which the patch file must still hold its old bytes.
 */
#include "patchfile/container.h"

#include <gtest/gtest.h>

#include "morlaxen/run_state.h"
#include "support/container_files.h"
#include "support/container_run.h"

namespace {

// The file the first golden run makes: old "abc", new "123456789", quick mode.
test_entry first_entry() { return entry_for("abc", "123456789", 3, 2, {1, 2, 3, 4, 5}); }
// The plan that has to produce first_entry: type 3, delta 1 to 5 and 2 blocks stand in both.
// Change one without the other and the byte comparisons fail.
entry_plan first_plan() {
  entry_plan p = plan_for(3, {1, 2, 3, 4, 5}, 2);
  p.mode = 5;
  return p;
}

// The table line for first_entry: old size, both CRCs, type, patch size, blocks. The patch size 25
// counts the five header words that follow it (20 bytes) and the 5 delta bytes; an entry without a
// delta therefore shows 20.
const std::string first_row = "        3 | 582e7318 | 17820f49 |    3 |        25 |       2\n";

// Printed when a patch file is already there and its CRC holds, so it comes before both the append
// lines and the refusal of a duplicate.
std::string crc_lines_of_check() { return " CRC old...\n" + up + " CRC patch...\n" + up; }

// The lines of finish_entry and final_check.
std::string closing_lines(bool old_crc_known, uint32_t crc_total) {
  char total[64];
  std::snprintf(total, sizeof total, " CRC total %08lx\n", static_cast<unsigned long>(crc_total));
  // With the old CRC known from the examination only a line end is printed in its place; otherwise
  // the old file is announced once more.
  return std::string(old_crc_known ? "\n" : " CRC old...\n") + up + " CRC new...\n" + up +
         " Final check:\n" + " CRC total...\n" + up + total;
}

}  // namespace

// A missing patch file and one of zero bytes must lead to the same new container, with the same
// text and no examination lines.
TEST(Container, CreatesANewPatchFile) {
  for (bool empty_file_there : {false, true}) {
    run_folder f("abc", "123456789",
                 empty_file_there ? std::optional<bytes>(bytes{}) : std::nullopt);
    process_result r = f.run(first_plan());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              " Creating patchfile\n"
              " CRC old...\n" +
                  up + " CRC new...\n" + up + " Final check:\n" + " CRC total...\n" + up +
                  " CRC total acf8c040\n"
                  " File patch contains patches for 1 file.\n" +
                  table_head + first_row + "Finished.\n");
    // Words are big-endian. The header takes 12 bytes: magic, total CRC at 4, entry count at 8.
    // Six words of entry header follow, so the delta begins at 12 + 24 = 36 and the file is 41
    // bytes long.
    const bytes want = {'M',  'L',  'X',  '2',  0xac, 0xf8,
                        0xc0, 0x40, 0,    0,    0,    1,  // header
                        0,    0,    0,    25,   0,    0,
                        0,    3,    0x58, 0x2e, 0x73, 0x18,  // patchsize filesize CRCold
                        0x17, 0x82, 0x0f, 0x49, 0,    0,
                        0,    3,    0,    0,    0,    2,  // CRCnew type blocks
                        1,    2,    3,    4,    5};       // delta at 36
    bytes got = f.patch();
    EXPECT_EQ(got, want);
    // The total CRC covers everything from offset 8, the entry count included, but neither the
    // magic nor itself. It is checked here against the reference, apart from the literal bytes
    // above.
    EXPECT_EQ(word_at(got, 4), reference_crc(got.data() + 8, got.size() - 8));
  }
}

TEST(Container, AppendsToAOneEntryFile) {
  const bytes before = make_patch_file({first_entry()});
  // The result must not depend on the buffer size: the 41 bytes of the starting file fit into the
  // first buffer but not into 12 or 13 bytes.
  for (uint32_t io_size : {409600u, 12u, 13u}) {
    run_folder f("abd", "xyz", before);
    entry_plan p = plan_for(1);
    p.io_size = io_size;
    process_result r = f.run(p);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, crc_lines_of_check() +
                         " File patch contains patches for 1 file - appending new data.\n" +
                         closing_lines(true, 0x7405df91) +
                         " File patch contains patches for 2 files.\n" + table_head + first_row +
                         "        3 | 64a0d312 | 759436eb |    1 |        20 |       0\n" +
                         "Finished.\n");
    bytes got = f.patch();
    EXPECT_EQ(got, make_patch_file({first_entry(), entry_for("abd", "xyz", 1)}));
    // Stops the test on a shorter result, since the comparisons below would read past its end.
    ASSERT_GE(got.size(), before.size());
    // Appending may change only bytes 4 to 11, the total CRC and the count; the magic and the
    // existing entry stay as they were.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4, got.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 12, before.end(), got.begin() + 12));
  }
}

TEST(Container, RefusesASecondEntryForTheSameOldFile) {
  const bytes before = make_patch_file({first_entry(), entry_for("abd", "xyz", 1)});
  // The new file plays no part in the decision, be it the one already stored, an empty one or
  // another. Both old files are tried so that a match is found in the first entry and in the last.
  for (const char* new_data : {"123456789", "xyz", "", "something else"}) {
    for (const char* old_data : {"abc", "abd"}) {
      run_folder f(old_data, new_data, before);
      process_result r = f.run(plan_for(1));
      EXPECT_EQ(r.exit_code, 5);
      EXPECT_EQ(r.out, crc_lines_of_check() + "Patches for old already in patch.\n");
      EXPECT_EQ(f.patch(), before);
    }
  }
}

TEST(Container, OnlySizeAndCrcTogetherMakeADuplicate) {
  struct row {
    std::string existing_old, old_data;
  };
  // Each pair agrees in just one of the two values. Zero bytes leave a CRC register of 0 at 0, so
  // 10 zeros, 20 zeros and an empty file share CRC 0 and differ in size; "abc" and "abd" share
  // size 3 and differ in CRC.
  const row rows[] = {
      {std::string(10, '\0'), std::string(20, '\0')},  // both CRC 0
      {std::string(10, '\0'), ""},                     // CRC 0 as well
      {"abc", "abd"},                                  // same size
  };
  for (const row& x : rows) {
    run_folder f(x.old_data, "new data", make_patch_file({entry_for(x.existing_old, "n")}));
    process_result r = f.run(plan_for(2));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    bytes got = f.patch();
    patch_listing l = read_patch_file(got.data(), got.size());
    ASSERT_EQ(l.status, patch_status::ok);
    // Guards the access to entries[1], the appended entry, which comes after the existing one.
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[1].filesize, int32_t(x.old_data.size()));
    EXPECT_EQ(l.entries[1].crc_old, reference_crc(to_bytes(x.old_data)));
  }
}

TEST(Container, EmptyOldFileHasItsCrcComputedTwice) {
  const bytes before = make_patch_file({first_entry()});
  run_folder f("", "xyz", before);
  process_result r = f.run(plan_for(4));
  EXPECT_EQ(r.exit_code, 0);
  bytes after = make_patch_file({first_entry(), entry_for("", "xyz", 4)});
  EXPECT_EQ(f.patch(), after);
  // The old file is announced in the examination and again in the closing lines, hence false for
  // closing_lines. The total is taken from the expected file, which the comparison above has
  // already checked against the real one.
  EXPECT_EQ(r.out, crc_lines_of_check() +
                       " File patch contains patches for 1 file - appending new data.\n" +
                       closing_lines(false, word_at(after, 4)) +
                       " File patch contains patches for 2 files.\n" + table_head + first_row +
                       "        0 | 00000000 | 759436eb |    4 |        20 |       0\n" +
                       "Finished.\n");
}

TEST(Container, AppendsToTheEmptyContainer) {
  // A header with no entries. Its total CRC of 0 is right, because the only bytes it covers are
  // the four zero bytes of the count.
  const bytes empty = {'M', 'L', 'X', '2', 0, 0, 0, 0, 0, 0, 0, 0};
  run_folder f("abc", "123456789", empty);
  process_result r = f.run(first_plan());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, crc_lines_of_check() +
                       " File patch contains patches for 0 file - appending new data.\n" +
                       closing_lines(true, 0xacf8c040) +
                       " File patch contains patches for 1 file.\n" + table_head + first_row +
                       "Finished.\n");
  // Filling the empty container gives the same bytes as creating a file from nothing.
  EXPECT_EQ(f.patch(), make_patch_file({first_entry()}));
}

TEST(Container, TablePrintsBlocksWithoutBit31) {
  // The stored blocks word has bit 31 set; the table must print 5, the value of the remaining
  // bits.
  test_entry old_entry = entry_for("abd", "xyz", 2, 0x80000005);
  run_folder f("abc", "123456789", make_patch_file({old_entry}));
  process_result r = f.run(first_plan());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(
      r.out.find(table_head + "        3 | 64a0d312 | 759436eb |    2 |        20 |       5\n" +
                 first_row + "Finished.\n"),
      std::string::npos)
      << r.out;
}

TEST(Container, RefusalsOfTheExaminationInTheirWords) {
  const bytes valid = make_patch_file({first_entry()});
  // Replaces only the magic in a copy. The total CRC does not cover those bytes and stays right,
  // so the magic alone causes the refusal.
  auto with_magic = [&valid](const char* m) {
    bytes b = valid;
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(m[i]);
    return b;
  };
  bytes flipped = valid;
  // Byte 20 is the first of the entry's old CRC. The total is left as it was and no longer fits.
  flipped[20] ^= 1;
  bytes longer = valid;
  longer.insert(longer.end(), {0, 0, 0, 0});
  // With the total made right again the CRC check passes, and the four surplus bytes are found
  // only when the entries are walked.
  fix_total_crc(longer);
  struct row {
    bytes file;
    std::string out;
  };
  const row rows[] = {
      {with_magic("MLX3"), " CRC old...\n" + up + "Bad patchfile version.\n"},
      {with_magic("PK\x03\x04"),
       " CRC old...\n" + up + "File patch is not a Morlaxen patchfile.\n"},
      {flipped, " CRC old...\n" + up + " CRC patch...\nBad patchfile (CRC error).\n"},
      {longer, crc_lines_of_check() + "Bad patchfile (unexpected end of file)\n"},
  };
  for (const row& x : rows) {
    // "zz" matches no stored entry, so a refusal cannot come from the duplicate check.
    run_folder f("zz", "new", x.file);
    process_result r = f.run(plan_for(1));
    EXPECT_EQ(r.exit_code, 15);
    EXPECT_EQ(r.out, x.out);
    EXPECT_EQ(f.patch(), x.file);
  }
}

// The examination refuses exactly what the reader refuses, with the same
// words, and writes nothing.
TEST(Container, ExaminationAgreesWithTheReaderOnDamagedFiles) {
  const bytes valid = make_patch_file({first_entry(), entry_for("abd", "xyz", 1)});
  for (const damaged_file& d : damaged_patch_files(valid)) {
    if (d.data.empty()) continue;  // an empty patch file is a new one
    run_folder f("zz", "new", d.data);
    process_result r = f.run(plan_for(1));
    // The expected text shows how far the examination got: a wrong magic ends it before the patch
    // CRC is announced, a CRC error right after.
    std::string lines = " CRC old...\n" + up;
    if (d.status == patch_status::crc_error) lines += " CRC patch...\n";
    // From 8 bytes on, the magic and the total are there and the CRC is checked before the missing
    // end is noticed; a shorter file is refused without that line.
    if (d.status == patch_status::unexpected_end && d.data.size() >= 8)
      lines += " CRC patch...\n" + up;
    EXPECT_EQ(r.exit_code, 15) << d.what;
    EXPECT_EQ(r.out, lines + patch_status_message(d.status, "patch")) << d.what;
    EXPECT_EQ(f.patch(), d.data) << d.what;
  }
}

// The old file is read while the patch file is examined: a short read
// there fails the run and leaves the file. The patch file is examined as it
// was loaded, so a stream on it that would read short is not read at all:
// the examination passes (the run is stopped right after it).
TEST(Container, ShortReadWhileExaminingLeavesTheFile) {
  const bytes before = make_patch_file({first_entry()});
  static counted_stream lying;
  // Differs from the exit code 15 of a failed read, so it proves that the run got past the
  // examination.
  constexpr int stopped = 42;
  struct row {
    bool patch_stream;
    std::string out;
    int exit_code;
  };
  const row rows[] = {
      {false, " CRC old...\nError while reading.\n", 15},
      {true,
       " CRC old...\n" + up + " CRC patch...\n" + up +
           " File patch contains patches for 1 file - appending new data.\n",
       stopped},
  };
  for (const row& x : rows) {
    run_folder f("zz", "new", before);
    entry_plan p = plan_for(1);
    p.hook = [&](stage s) {
      if (s == stage::after_header) {
        // _exit does not flush stdio buffers, so without this the lines printed so far could be
        // lost.
        std::fflush(stdout);
        _exit(stopped);
      }
      if (s != stage::before_header) return;
      lying.data = x.patch_stream ? before : to_bytes("zz");
      // The stream claims three bytes more than it can deliver: for "zz" it claims 5 and ends
      // after 2. Both fields are set before the stream is opened and put in place of the run's
      // own.
      lying.claimed = lying.data.size() + 3;
      (x.patch_stream ? the_run().patch_file : the_run().old_file) = open_counted(lying);
    };
    process_result r = f.run(p);
    EXPECT_EQ(r.exit_code, x.exit_code);
    EXPECT_EQ(r.out, x.out);
    EXPECT_EQ(f.patch(), before);
  }
}
