/*
 * Builds patch files in memory and checks what read_patch_file makes of them: the status, the
 * count from the header and the entries with their positions. Whole files are checked field by
 * field, damaged ones for the status they are refused with. Entry lookup and the messages for each
 * status are checked against the same listing types.
 */
#include "patchfile/container_reader.h"

#include <gtest/gtest.h>

#include "support/container_files.h"

namespace {

patch_listing read(const bytes& b) { return read_patch_file(b.data(), b.size()); }

bytes two_entry_file() {
  test_entry first = entry_for("abc", "123456789", 3, 2, {1, 2, 3, 4, 5});
  // The block word has bit 31 set and the delta is empty, two edge cases in one entry.
  test_entry second = entry_for("abd", "xyz", 1, 0x80000007, {});
  return make_patch_file({first, second});
}

}  // namespace

TEST(ContainerReader, ListsTheEntries) {
  bytes file = two_entry_file();
  patch_listing l = read(file);
  ASSERT_EQ(l.status, patch_status::ok);
  EXPECT_EQ(l.file_count, 2u);
  ASSERT_EQ(l.entries.size(), 2u);

  const patch_entry& a = l.entries[0];
  EXPECT_EQ(a.entry_pos, 12);
  // patchsize does not count its own four bytes: 12 + 4 + 25 is 41, where the second entry starts.
  // Of the 25, 20 are fixed fields, which puts the delta at 36 with 5 bytes.
  EXPECT_EQ(a.patchsize, 25);
  EXPECT_EQ(a.filesize, 3);
  EXPECT_EQ(a.crc_old, 0x582E7318u);
  EXPECT_EQ(a.crc_new, 0x17820F49u);
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.blocks, 2u);
  EXPECT_EQ(delta_offset(a), 36);
  EXPECT_EQ(delta_size(a), 5);
  EXPECT_EQ(file[size_t(delta_offset(a))], 1);

  const patch_entry& b = l.entries[1];
  EXPECT_EQ(b.entry_pos, 41);
  EXPECT_EQ(b.patchsize, 20);
  EXPECT_EQ(b.crc_old, 0x64A0D312u);
  EXPECT_EQ(b.blocks, 7u);  // bit 31 is no part of the count
  EXPECT_EQ(delta_size(b), 0);
  EXPECT_EQ(size_t(b.entry_pos + 4 + b.patchsize), file.size());
}

TEST(ContainerReader, FindsAnEntryBySizeAndCrcTogether) {
  patch_listing l = read(two_entry_file());
  // Both entries have size 3, so the CRC has to tell them apart; a match on one of the two values
  // alone gives -1.
  EXPECT_EQ(find_entry(l, 3, 0x582E7318), 0);
  EXPECT_EQ(find_entry(l, 3, 0x64A0D312), 1);
  EXPECT_EQ(find_entry(l, 4, 0x582E7318), -1);
  EXPECT_EQ(find_entry(l, 3, 0x582E7319), -1);
}

TEST(ContainerReader, AcceptsTheEmptyContainer) {
  const bytes file = {'M', 'L', 'X', '2', 0, 0, 0, 0, 0, 0, 0, 0};
  patch_listing l = read(file);
  EXPECT_EQ(l.status, patch_status::ok);
  EXPECT_EQ(l.file_count, 0u);
  EXPECT_TRUE(l.entries.empty());
}

TEST(ContainerReader, RefusesEveryDamagedFile) {
  for (const bytes& valid :
       {make_patch_file({entry_for("abc", "123456789", 3, 2, {1, 2, 3, 4, 5})}), two_entry_file()})
    for (const damaged_file& d : damaged_patch_files(valid)) {
      patch_listing l = read(d.data);
      EXPECT_EQ(l.status, d.status) << d.what;
      // A refused file may still list entries, but no more than the two it was built with,
      // whatever its damaged count says.
      EXPECT_LE(l.entries.size(), size_t(2)) << d.what;
    }
}

TEST(ContainerReader, KeepsTheEntriesBeforeABreak) {
  bytes file = two_entry_file();
  // Less than the 20 bytes that even an entry without a delta takes.
  set_word(file, 41, 5);  // the second entry's patchsize
  // Without a matching total, the file could be refused for its CRC before the broken size counts.
  fix_total_crc(file);
  patch_listing l = read(file);
  EXPECT_EQ(l.status, patch_status::unexpected_end);
  // The count is the header's, not the number of entries that could be read.
  EXPECT_EQ(l.file_count, 2u);
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].patchsize, 25);
}

TEST(ContainerReader, MessagesAsPrinted) {
  struct row {
    patch_status status;
    const char* text;
  };
  const row rows[] = {
      {patch_status::ok, ""},
      {patch_status::bad_version, "Bad patchfile version.\n"},
      {patch_status::not_patchfile, "File dir/p.pat is not a Morlaxen patchfile.\n"},
      {patch_status::crc_error, "Bad patchfile (CRC error).\n"},
      {patch_status::unexpected_end, "Bad patchfile (unexpected end of file)\n"},
  };
  for (const row& r : rows) EXPECT_EQ(patch_status_message(r.status, "dir/p.pat"), r.text);
  EXPECT_STREQ(patch_status_text(patch_status::not_patchfile),
               "File %s is not a Morlaxen patchfile.\n");
  // This text has no line feed, while the message made for the same status ends in one.
  EXPECT_STREQ(patch_status_text(patch_status::unexpected_end),
               "Bad patchfile (unexpected end of file)");
}
