// Records whose new bytes travel as zstd frames of their own: made and
// applied end to end (also on mixed trees, where the earlier files of a
// frame's dictionary are already new or its removed base is gone), read
// back exactly, and refused as damage when they break the format's rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/compression.h"
#include "tree/manifest.h"
#include "tree/tree_patch.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own old tree, new tree, a copy of the old one to update (app), and a patch
// written by the real maker program. Tests may therefore spoil app or the patch freely.
struct frame_fixture : ::testing::Test {
  temp_dir tmp;
  std::string old_root = tmp.file("old"), new_root = tmp.file("new"), app = tmp.file("app");
  std::string patch = tmp.file("update.mlt");
  void SetUp() override {
    fs::create_directories(old_root);
    fs::create_directories(new_root);
    make_frame_pair(old_root, new_root);
    // app must not exist yet: cp -a into an existing folder would put the old tree inside it as a
    // subfolder.
    copy_tree(old_root, app);
    process_result m = run_program(morlaxen_tree_path(), {old_root, new_root, patch}, tmp.path);
    ASSERT_EQ(m.exit_code, 0) << m.out << m.err;
  }
  process_result quorin(std::vector<std::string> args) {
    return run_program(quorin_path(), args, tmp.path);
  }
  // The new version of one path, as the new tree has it (times and mode).
  void make_new(const std::string& path) {
    // The parent folder has to be there already, as cp does not create it. Removing and copying
    // also move the parent's own time, which the later comparison of listings covers too.
    fs::remove(app + "/" + path);
    copy_tree(new_root + "/" + path, app + "/" + path);
  }
  tree_patch read_back() {
    bytes b = read_file(patch);
    tree_patch t;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(decode_tree_patch(b.data(), b.size(), t), tree_status::ok);
    return t;
  }
};

// Checks the two kinds of foreign dictionary content, first in the printed list and then in the
// decoded records: a removed old file appears in also, a new file rebuilt before this one in
// earlier.
TEST_F(frame_fixture, frames_hold_a_removed_file_and_an_earlier_new_one) {
  process_result l = quorin({patch, "LIST"});
  EXPECT_EQ(l.exit_code, 0);
  for (const char* line :
       {" src/selector.js: change, with 1 removed file (zstd)\n",
        " dist/b.map: change (zstd, with 1 new file)\n", " lib/sizzle.js: remove\n"})
    EXPECT_NE(l.out.find(line), std::string::npos) << line << "\n" << l.out;
  EXPECT_NE(l.out.find(" frames.\n"), std::string::npos) << l.out;
  const tree_patch t = read_back();
  for (const manifest_record& r : t.records) {
    if (r.path == "dist/b.map") {
      EXPECT_EQ(r.source, content_source::frame);
      EXPECT_EQ(r.earlier, std::vector<std::string>{"dist/a.map"});
    }
    if (r.path == "src/selector.js") {
      EXPECT_EQ(r.source, content_source::frame);
      EXPECT_EQ(r.also, std::vector<std::string>{"lib/sizzle.js"});
    }
  }
  bytes b = read_file(patch);
  // The length 8 is given because the header holds zero bytes; without it the string would end
  // after MLXT.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), std::string("MLXT\0\0\0\2", 8));
}

TEST_F(frame_fixture, check_then_apply_gives_the_new_tree) {
  // The listing holds times and modes besides the bytes, so a file that CHECK merely rewrote with
  // the same content would show as well.
  const tree_listing before = walk_tree(app);
  process_result c = quorin({patch, "UPDATE", app, "CHECK"});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "") << "CHECK wrote";
  process_result a = quorin({patch, "UPDATE", app});
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
  // A second run over the finished tree must succeed and report the paths as already new, although
  // lib/sizzle.js, a source of one of the frames, is gone by now.
  process_result again = quorin({patch, "UPDATE", app});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("Already new: "), std::string::npos) << again.out;
}

// Mixed trees: each path old or already new, in every way the frames allow.
struct mixed_case {
  // Becomes the last part of the test's name, so it may hold no spaces or punctuation.
  const char* name;
  std::vector<const char*> already_new;  // paths made new by hand first
};

class frame_mixed : public frame_fixture, public ::testing::WithParamInterface<mixed_case> {};

// Brings some paths to their new state by hand, then expects the ordinary update to finish the
// rest and end at the same tree as from a wholly old one.
TEST_P(frame_mixed, is_completed) {
  for (const char* p : GetParam().already_new) {
    // A path that the new tree lacks, such as lib/sizzle.js, is in its new state when it is
    // absent, so it is removed instead of copied.
    if (fs::exists(new_root + "/" + p))
      make_new(p);
    else
      fs::remove(app + "/" + p);
  }
  process_result a = quorin({patch, "UPDATE", app});
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
}

// The cases take the two dictionary links apart. For dist/b.map either the earlier file or the
// frame's own file is ahead; for src/selector.js the removed base is gone or still there. A
// missing base is fine here because the file built from it is already new.
INSTANTIATE_TEST_SUITE_P(
    tree_frame, frame_mixed,
    ::testing::Values(
        mixed_case{"TheDictionarysEarlierFileIsNew", {"dist/a.map"}},
        mixed_case{"TheFrameIsNewItsEarlierFileOld", {"dist/b.map"}},
        mixed_case{"TheRemovedBaseIsGoneAndTheFileNew", {"lib/sizzle.js", "src/selector.js"}},
        mixed_case{"TheFileIsNewItsRemovedBaseStill", {"src/selector.js"}},
        mixed_case{"AllButTheRemoval", {"dist/a.map", "dist/b.map", "src/selector.js"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the mixed case where the base is gone: here src/selector.js is still old, so
// its frame is needed but cannot be unpacked without lib/sizzle.js. The update has to notice this
// before it writes anything.
TEST_F(frame_fixture, a_file_whose_removed_base_is_gone_is_refused) {
  fs::remove(app + "/lib/sizzle.js");
  // Taken after the removal, so that the comparison at the end shows just what the program did.
  const tree_listing before = walk_tree(app);
  process_result a = quorin({patch, "UPDATE", app});
  EXPECT_EQ(a.exit_code, 5) << a.out;
  EXPECT_NE(a.out.find(app + "/src/selector.js: its source lib/sizzle.js is not as the tree "
                             "patch expects.\n"),
            std::string::npos)
      << a.out;
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "");
}

TEST_F(frame_fixture, a_damaged_frame_is_refused) {
  bytes b = read_file(patch);
  // Flipping a bit with XOR changes the byte whatever its value was, so the file is certain to
  // differ.
  b[b.size() - 10] ^= 0x40;  // in the frames, behind the body's CRC
  write_file(patch, b);
  const tree_listing before = walk_tree(app);
  process_result a = quorin({patch, "UPDATE", app});
  EXPECT_EQ(a.exit_code, 15);
  EXPECT_NE(a.out.find("Bad tree patch " + patch + " (damaged).\n"), std::string::npos) << a.out;
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "");
}

// The byte is changed in the decoded patch, which is then encoded afresh. The file as a whole
// therefore reads well, and the error comes to light when the frame is unpacked or its result is
// compared with the record.
TEST_F(frame_fixture, a_frame_that_does_not_rebuild_its_file_writes_nothing) {
  tree_patch t = read_back();
  // Also keeps the index below in range: for an empty vector, size() / 2 would be 0 with no byte
  // there.
  ASSERT_FALSE(t.frames.empty());
  // A wrong byte under a good CRC: the frame itself must be caught.
  t.frames[t.frames.size() / 2] ^= 0x01;
  bytes b;
  ASSERT_TRUE(encode_tree_patch(t, b));
  write_file(patch, b);
  const tree_listing before = walk_tree(app);
  process_result a = quorin({patch, "UPDATE", app});
  EXPECT_EQ(a.exit_code, 15) << a.out;
  EXPECT_NE(a.out.find("does not match its CRC; nothing written.\n"), std::string::npos) << a.out;
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "");
  // An update that gives up must take its stage folder away again, or the tree would be left with
  // a folder that belongs to neither version.
  EXPECT_FALSE(file_exists(app + "/" + stage_folder_name));
}

TEST_F(frame_fixture, the_same_trees_give_the_same_bytes) {
  // Read before the second run, which writes to the same path.
  const bytes first = read_file(patch);
  process_result m = run_program(morlaxen_tree_path(), {old_root, new_root, patch}, tmp.path);
  ASSERT_EQ(m.exit_code, 0);
  EXPECT_EQ(read_file(patch), first);
}

// A frame record as the format spells it.
manifest_record frame_record() {
  manifest_record r;
  r.path = "b";
  r.old_kind = node_kind::file;
  // The sizes and CRCs differ between the old and the new side, and the CRC bytes differ among
  // themselves, so swapped fields or a wrong byte order would show in the golden bytes.
  r.old_size = 5;
  r.old_crc = 0x01020304;
  r.new_kind = node_kind::file;
  r.mode = 0644;
  r.mtime = {0x61, 7};
  r.new_size = 3;
  r.new_crc = 0x0A0B0C0D;
  r.source = content_source::frame;
  r.frame_size = 9;
  // The base is the record's own old file, so base_size and base_crc repeat old_size and old_crc.
  // A further base in also would have to be counted in both.
  r.base = "b";
  r.base_size = 5;
  r.base_crc = 0x01020304;
  // Names a path that must have a record of its own before this one; good_body supplies it.
  r.earlier = {"a"};
  return r;
}

// Pins the byte layout itself, which a round trip alone could not do, since a writer and a reader
// changed in the same way would still agree.
TEST(tree_frame, a_frame_record_is_written_as_the_format_says) {
  byte_writer w;
  write_record(w, frame_record());
  // Numbers are big-endian: mode 0644 is 0x1A4 and is written 0, 0, 1, 0xA4. File sizes and
  // seconds take eight bytes; the frame size, counts and string lengths take four. The frame's
  // place is not stored.
  const bytes golden = {
      1, 1, 3, 0,                                              // kinds, source 3, reserved
      0, 0, 0, 1,    'b',                                      // path
      0, 0, 0, 0,    0,   0, 0, 5,    1,    2,    3,    4,     // old size, CRC
      0, 0, 1, 0xA4,                                           // mode
      0, 0, 0, 0,    0,   0, 0, 0x61, 0,    0,    0,    7,     // time
      0, 0, 0, 0,    0,   0, 0, 3,    0x0A, 0x0B, 0x0C, 0x0D,  // new size, CRC
      0, 0, 0, 9,                                              // frame size
      0, 0, 0, 1,    'b', 0, 0, 0,    0,                       // base, no further ones
      0, 0, 0, 0,    0,   0, 0, 5,    1,    2,    3,    4,     // size, CRC of the bases
      0, 0, 0, 1,    0,   0, 0, 1,    'a',                     // earlier new files
  };
  EXPECT_EQ(w.bytes, golden);
  byte_reader r{w.bytes.data(), w.bytes.size()};
  manifest_record back;
  ASSERT_TRUE(read_record(r, back, 2));
  // The reader must stop exactly at the end, or the next record in a body would be read from the
  // wrong place.
  EXPECT_EQ(r.at, w.bytes.size());
  EXPECT_EQ(back.earlier, std::vector<std::string>{"a"});
  EXPECT_EQ(back.frame_size, 9u);
  // A fresh reader is needed, as r already stands at the end of the bytes.
  byte_reader old_reader{w.bytes.data(), w.bytes.size()};
  EXPECT_FALSE(read_record(old_reader, back, 1)) << "version 1 knows no frames";
}

// A body of two records, "a" (a mode change) and "b" (a frame whose
// dictionary holds a's new file), then the frame's bytes.
struct body_parts {
  // Records and frame bytes are held apart so that a case can spoil one and leave the other as it
  // was.
  std::vector<manifest_record> records;
  bytes frames;
};

body_parts good_body() {
  body_parts p;
  manifest_record a;
  a.path = "a";
  a.old_kind = node_kind::file;
  a.new_kind = node_kind::file;
  // Size and CRC are equal on both sides to suit content_source::same: the bytes stay and the
  // record carries no new content.
  a.old_size = a.new_size = 4;
  a.old_crc = a.new_crc = 0x11223344;
  a.mode = 0600;
  a.source = content_source::same;
  p.records.push_back(a);
  manifest_record b = frame_record();
  // Filler of the declared length, not a real zstd frame. That is enough for decode_tree_body,
  // which is expected to accept it and so does not unpack frames.
  p.frames = bytes(b.frame_size, 0xEE);
  p.records.push_back(b);
  return p;
}

// Writes the record count, the records, a zero word and the frame bytes, without checking
// anything, so that a spoiled body reaches the reader as it is. For good_body that is the count 2,
// records a and b, the zero, then nine bytes of 0xEE.
bytes body_of(const body_parts& p) {
  byte_writer w;
  w.u32(uint32_t(p.records.size()));
  for (const manifest_record& r : p.records) write_record(w, r);
  w.u32(0);
  w.raw(p.frames.data(), p.frames.size());
  return w.bytes;
}

// Shows that the unspoiled body is accepted, which the damaged cases further down rest on: without
// it they could pass for a reason other than their own.
TEST(tree_frame, a_good_body_reads_back_with_its_frames) {
  const bytes body = body_of(good_body());
  tree_patch t;
  ASSERT_EQ(decode_tree_body(body.data(), body.size(), t, 2), tree_status::ok);
  ASSERT_EQ(t.records.size(), 2u);
  // frame_at is not in the written record, so the reader has to work it out; the first frame
  // starts at 0.
  EXPECT_EQ(t.records[1].frame_at, 0u);
  EXPECT_EQ(t.frames, bytes(9, 0xEE));
  tree_patch old_reader;
  EXPECT_EQ(decode_tree_body(body.data(), body.size(), old_reader, 1), tree_status::damaged);
  // The whole file: version 2, and back to the same records and frames.
  bytes file;
  ASSERT_TRUE(encode_tree_patch(t, file));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("MLXT\0\0\0\2", 8));
  tree_patch again;
  ASSERT_EQ(decode_tree_patch(file.data(), file.size(), again), tree_status::ok);
  EXPECT_EQ(again.frames, t.frames);
  EXPECT_EQ(again.records[1].earlier, t.records[1].earlier);
  // Byte 7 is the low byte of the version. An unknown version must be reported as such and not as
  // damage.
  file[7] = 3;
  EXPECT_EQ(decode_tree_patch(file.data(), file.size(), again), tree_status::bad_version);
}

TEST(tree_frame, a_file_without_frames_stays_version_1) {
  body_parts p = good_body();
  // Takes away b, the record with the frame. What remains needs nothing from version 2, and the
  // encoder is expected to choose the lower version by itself.
  p.records.pop_back();
  tree_patch t;
  t.records = p.records;
  bytes file;
  ASSERT_TRUE(encode_tree_patch(t, file));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("MLXT\0\0\0\1", 8));
  tree_patch back;
  EXPECT_EQ(decode_tree_patch(file.data(), file.size(), back), tree_status::ok);
}

struct broken_body {
  const char* name;
  // A plain function pointer, which lambdas without captures convert to.
  void (*spoil)(body_parts&);
};

class bad_frame_body : public ::testing::TestWithParam<broken_body> {};

// Starts from the accepted body and applies one kind of damage, so the verdict can be traced to
// that rule. When a rule is added to the reader, a case here should break it.
TEST_P(bad_frame_body, is_damaged) {
  body_parts p = good_body();
  GetParam().spoil(p);
  const bytes body = body_of(p);
  tree_patch t;
  EXPECT_EQ(decode_tree_body(body.data(), body.size(), t, 2), tree_status::damaged);
}

// The dictionary cases turn on order and presence. With records a and b, the path c comes after b,
// and 0 would sort before a but has no record. The frame bytes must add up exactly to the declared
// sizes: ten or eight bytes for a frame of nine are both refused.
INSTANTIATE_TEST_SUITE_P(
    tree_frame, bad_frame_body,
    ::testing::Values(
        broken_body{"AByteMoreThanTheFrames", [](body_parts& p) { p.frames.push_back(0); }},
        broken_body{"AByteLess", [](body_parts& p) { p.frames.pop_back(); }},
        broken_body{"AnEmptyFrame",
                    [](body_parts& p) {
                      // The bytes are cleared along with the size, so the totals still agree and
                      // the zero size is what is left to object to.
                      p.records[1].frame_size = 0;
                      p.frames.clear();
                    }},
        broken_body{"ALaterPathInTheDictionary",
                    [](body_parts& p) { p.records[1].earlier = {"c"}; }},
        broken_body{"ItselfInTheDictionary", [](body_parts& p) { p.records[1].earlier = {"b"}; }},
        broken_body{"APathNoRecordNames", [](body_parts& p) { p.records[1].earlier = {"0"}; }},
        broken_body{"AnEarlierFileTwice",
                    [](body_parts& p) {
                      // a is a valid dictionary file when named once; here the repetition is what
                      // must be refused.
                      p.records[1].earlier = {"a", "a"};
                    }},
        broken_body{"AFolderInTheDictionary",
                    [](body_parts& p) {
                      // The path a still stands before b, but a folder has no file bytes to lend
                      // to a dictionary.
                      p.records[0].new_kind = node_kind::folder;
                      p.records[0].source = content_source::same;
                    }},
        broken_body{"AFrameForAFolder",
                    [](body_parts& p) { p.records[1].new_kind = node_kind::folder; }},
        broken_body{"ABadPathInTheDictionary",
                    [](body_parts& p) { p.records[1].earlier = {"../a"}; }},
        broken_body{"AFileLargerThanAWindow",
                    [](body_parts& p) { p.records[1].new_size = largest_framed + 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller states the size it expects, as a record does with new_size, and a frame that yields
// another size counts as damaged even though it unpacks well.
TEST(tree_frame, a_prefixed_frame_round_trips_and_refuses_another_size) {
  const bytes dict = to_bytes("the quick brown fox jumps over the lazy dog, again and again");
  const bytes data = to_bytes("the lazy dog jumps over the quick brown fox, again");
  bytes frame, out;
  ASSERT_TRUE(zstd_compress_prefixed(dict.data(), dict.size(), data.data(), data.size(), frame));
  ASSERT_EQ(zstd_decompress_prefixed(dict.data(), dict.size(), frame.data(), frame.size(),
                                     data.size(), out),
            unpack_status::ok);
  EXPECT_EQ(out, data);
  EXPECT_EQ(zstd_decompress_prefixed(dict.data(), dict.size(), frame.data(), frame.size(),
                                     data.size() + 1, out),
            unpack_status::damaged);
  // A frame cut short by one byte must fail too, with the right size asked for.
  EXPECT_EQ(zstd_decompress_prefixed(dict.data(), dict.size(), frame.data(), frame.size() - 1,
                                     data.size(), out),
            unpack_status::damaged);
}

}  // namespace

// A tree patch of the first version (made of the generated pair by the
// morlaxen-tree before the frames, and kept as it shipped) still applies.
TEST(tree_frame, a_version_1_file_made_before_the_frames_still_applies) {
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new"), app = tmp.file("app");
  fs::create_directories(old_root);
  fs::create_directories(new_root);
  // The stored patch was made from this generated pair, so the generator has to go on producing
  // the same bytes, modes and times. A change to its seed, its order of calls or its time stamps
  // makes this test fail although the program still works.
  make_tree_pair(old_root, new_root);
  copy_tree(old_root, app);
  const std::string patch = std::string(TESTDATA_DIR) + "/tree/version1-tree-pair.mlt";
  const bytes b = read_file(patch);
  // Makes sure that the stored file really is version 1; replaced by a newer one, the test would
  // no longer cover the old format.
  ASSERT_EQ(std::string(b.begin(), b.begin() + 8), std::string("MLXT\0\0\0\1", 8));
  process_result a = run_program(quorin_path(), {patch, "UPDATE", app}, tmp.path);
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
}

// A tree patch with frames as the maker wrote them before their compressors
// were sized to the frames' windows (kept as it shipped) still applies.
TEST(tree_frame, frames_made_before_the_sized_compressors_still_apply) {
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new"), app = tmp.file("app");
  fs::create_directories(old_root);
  fs::create_directories(new_root);
  // As with the version 1 pair, the stored patch ties make_frame_pair to its present output: a
  // changed old file would no longer match the sizes and CRCs in the records.
  make_frame_pair(old_root, new_root);
  copy_tree(old_root, app);
  const std::string patch = std::string(TESTDATA_DIR) + "/tree/version2-frame-pair.mlt";
  const bytes b = read_file(patch);
  ASSERT_EQ(std::string(b.begin(), b.begin() + 8), std::string("MLXT\0\0\0\2", 8));
  tree_patch t;
  ASSERT_EQ(decode_tree_patch(b.data(), b.size(), t), tree_status::ok);
  // Three files of the new tree have changed bytes: src/selector.js, dist/a.map and dist/b.map.
  // The count shows that the stored patch does exercise frames before it is applied.
  EXPECT_EQ(frame_count(t), 3u);
  process_result a = run_program(quorin_path(), {patch, "UPDATE", app}, tmp.path);
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
}
