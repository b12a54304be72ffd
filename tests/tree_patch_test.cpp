// The tree patch end to end: morlaxen-tree makes it from two generated
// trees that hold every kind of change, quorin applies it, and a walk of
// both trees (bytes, kinds, mode bits, link targets, times) must agree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/manifest.h"
#include "tree/tree_patch.h"

namespace fs = std::filesystem;

namespace {

// The path members are initialised in order from tmp, so tmp must stay declared first; it is then
// also destroyed last. Each test gets a fresh fixture object, and so its own trees and patch file.
struct tree_fixture : ::testing::Test {
  temp_dir tmp;
  std::string old_root = tmp.file("old"), new_root = tmp.file("new"), app = tmp.file("app");
  std::string patch = tmp.file("update.mlt");
  void SetUp() override {
    fs::create_directories(old_root);
    fs::create_directories(new_root);
    make_tree_pair(old_root, new_root);
    // The updates run on this copy. old_root stays untouched, as input for make and as the source
    // for a fresh copy.
    copy_tree(old_root, app);
  }
  // Runs the patch maker on the two roots and writes to patch, with extra keys after the three
  // paths. The exit code is only passed back, so each caller has to assert it before it uses the
  // patch.
  process_result make(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {old_root, new_root, patch};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(morlaxen_tree_path(), args, tmp.path);
  }
  process_result quorin(std::vector<std::string> args) {
    return run_program(quorin_path(), args, tmp.path);
  }
};

TEST_F(tree_fixture, make_check_apply_gives_the_new_tree) {
  process_result m = make();
  ASSERT_EQ(m.exit_code, 0) << m.out << m.err;
  // Taken before CHECK runs, so that the comparison afterwards shows whether it wrote anything. An
  // empty string from tree_difference means that the two listings agree.
  const tree_listing before = walk_tree(app);
  process_result c = quorin({patch, "UPDATE", app, "CHECK"});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  // The whole output is compared, so one more or one changed line fails the test, not just a
  // missing message.
  EXPECT_EQ(c.out, "Working on " + app + "\nTree patch applies to " + app + ".\nFinished.\n");
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "") << "CHECK wrote";
  process_result a = quorin({patch, "UPDATE", app});
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
  // After a successful update neither the journal nor the stage folder may remain in the updated
  // tree.
  EXPECT_FALSE(file_exists(app + "/" + journal_name));
  EXPECT_FALSE(file_exists(app + "/" + stage_folder_name));
  // Run again: already new, nothing changed.
  const tree_listing after = walk_tree(app);
  // A repeated update counts as success, with exit code 0, and is told apart by its message.
  process_result again = quorin({patch, "UPDATE", app});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(again.out, "Working on " + app + "\nAlready new: " + app + ".\nFinished.\n");
  EXPECT_EQ(tree_difference(after, walk_tree(app)), "");
}

TEST_F(tree_fixture, same_trees_give_the_same_bytes_in_every_mode) {
  // The four rounds are no keys, MODE 2, MODE 3 and AUTO. Bytes are compared only within a round;
  // across rounds the patches may differ, but each must lead to the same new tree.
  for (std::vector<std::string> keys :
       std::vector<std::vector<std::string>>{{}, {"MODE", "2"}, {"MODE", "3"}, {"AUTO"}}) {
    ASSERT_EQ(make(keys).exit_code, 0);
    // Read now, because the second make writes to the same path.
    bytes first = read_file(patch);
    ASSERT_EQ(make(keys).exit_code, 0);
    EXPECT_EQ(read_file(patch), first);
    process_result a = quorin({patch, "UPDATE", app});
    ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
    EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
    // Back to the old tree for the next round. Without this the next update would meet a tree that
    // is already new, and the round would pass without applying its patch.
    fs::remove_all(app);
    copy_tree(old_root, app);
  }
}

TEST_F(tree_fixture, list_names_every_path_and_its_action) {
  ASSERT_EQ(make().exit_code, 0);
  process_result l = quorin({patch, "LIST"});
  EXPECT_EQ(l.exit_code, 0);
  // Each fragment runs to the end of its line but leaves the start open, since only a leading
  // space is asked for. The newline in a file name must be listed as a backslash and an n, so that
  // one path stays on one line.
  for (const char* line :
       {" big-renamed.dat: from big.dat\n", " big.dat: remove\n", " script.sh: mode/time\n",
        " src/lib/util.js: from lib/util.js\n", " plugins/babel.js: from esm/parser-babel.mjs\n",
        " links/current: link -> ../copy2.txt\n", " new\\nline.txt: change\n",
        " empty folder/inner: folder\n", " old empty: remove folder\n",
        " CHANGELOG.prev: replaced from CHANGELOG\n"})
    EXPECT_NE(l.out.find(line), std::string::npos) << line << "\n" << l.out;
}

TEST_F(tree_fixture, a_local_edit_is_refused_with_nothing_changed) {
  ASSERT_EQ(make().exit_code, 0);
  write_file(app + "/copy2.txt", "edited here\n");
  // Taken after the edit, so the edit itself is part of what has to survive.
  const tree_listing before = walk_tree(app);
  process_result a = quorin({patch, "UPDATE", app});
  EXPECT_EQ(a.exit_code, 5) << a.out;
  EXPECT_NE(a.out.find(app + "/copy2.txt: changed locally or of another version.\n"),
            std::string::npos)
      << a.out;
  // One edited path stops the whole update: the other paths are still old and could be patched,
  // yet the listing below must show them unchanged too.
  EXPECT_NE(a.out.find("Nothing changed in " + app + ": 1 path is neither old nor new.\n"),
            std::string::npos)
      << a.out;
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "");
}

TEST_F(tree_fixture, a_half_new_tree_is_completed) {
  ASSERT_EQ(make().exit_code, 0);
  // Some paths already new by hand: they count as done.
  fs::remove(app + "/gone.txt");
  // copy1.txt now has its new bytes, but copy_file need not carry over the modification time. The
  // update still has to bring such a path to the full new state for the last comparison to agree.
  fs::copy_file(new_root + "/copy1.txt", app + "/copy1.txt", fs::copy_options::overwrite_existing);
  process_result a = quorin({patch, "UPDATE", app});
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
}

TEST_F(tree_fixture, a_file_in_a_removed_folder_that_the_patch_does_not_name_is_refused) {
  ASSERT_EQ(make().exit_code, 0);
  // The patch removes this folder, and no record names the file put into it here. The update has
  // to refuse before the folder goes, or the user's file would be lost with it.
  write_file(app + "/old empty/mine.txt", "kept\n");
  process_result a = quorin({patch, "UPDATE", app});
  EXPECT_EQ(a.exit_code, 5) << a.out;
  EXPECT_NE(a.out.find(app + "/old empty/mine.txt: not named by the tree patch"), std::string::npos)
      << a.out;
  EXPECT_TRUE(file_exists(app + "/old empty/mine.txt"));
}

TEST_F(tree_fixture, two_updates_at_once_take_turns) {
  ASSERT_EQ(make().exit_code, 0);
  // Both are started before either is waited for, so they can overlap. Nothing forces them to, and
  // the checks hold for either order: both must exit with 0, also the one that comes second to a
  // tree already updated.
  running_program a = start_program(quorin_path(), {patch, "UPDATE", app}, tmp.path);
  running_program b = start_program(quorin_path(), {patch, "UPDATE", app}, tmp.path);
  process_result ra = wait_program(a), rb = wait_program(b);
  EXPECT_EQ(ra.exit_code, 0) << ra.out << ra.err;
  EXPECT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
}

TEST_F(tree_fixture, a_damaged_tree_patch_is_refused) {
  ASSERT_EQ(make().exit_code, 0);
  bytes b = read_file(patch);
  // Flips one bit in the middle byte. The size stays the same, so the damage cannot be noticed
  // from the length of the file.
  b[b.size() / 2] ^= 0x40;
  write_file(patch, b);
  const tree_listing before = walk_tree(app);
  process_result a = quorin({patch, "UPDATE", app});
  // A damaged patch has its own exit code, 15, apart from the 5 for a tree that does not fit the
  // patch.
  EXPECT_EQ(a.exit_code, 15);
  EXPECT_NE(a.out.find("Bad tree patch " + patch + " (damaged).\n"), std::string::npos) << a.out;
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "");
}

// Records that break the path rules make the file damaged, however well
// the rest is formed.
class bad_path : public ::testing::TestWithParam<const char*> {};

// The encoder must accept the bad path, so it is the decoder alone that is tested for refusing it.
// All else in the record is a plain new folder and the same for each value.
TEST_P(bad_path, is_refused_as_damage) {
  tree_patch t;
  manifest_record r;
  r.path = GetParam();
  r.old_kind = node_kind::absent;
  r.new_kind = node_kind::folder;
  r.mode = 0755;
  t.records.push_back(r);
  std::vector<uint8_t> file;
  ASSERT_TRUE(encode_tree_patch(t, file));
  tree_patch back;
  EXPECT_EQ(decode_tree_patch(file.data(), file.size(), back), tree_status::damaged);
}

// Covered are an absolute path, climbing out at once or after a step down (a/../../up ends at
// ../up), empty and dot components and a trailing slash. The last two are well formed and
// relative, and are refused for their names.
INSTANTIATE_TEST_SUITE_P(tree_patch, bad_path,
                         ::testing::Values("/etc", "../up", "a/../../up", "a//b", "a/./b", "a/", "",
                                           ".quorin-tree-journal", ".quorin-tree-stage/x"));

TEST(tree_patch, a_good_record_round_trips) {
  tree_patch t;
  manifest_record r;
  // A space and a newline are allowed in a path, unlike the forms refused above.
  r.path = "a b/c\nd";
  r.old_kind = node_kind::link;
  r.old_target = "x";
  r.new_kind = node_kind::folder;
  r.mode = 0750;
  // Both parts are nonzero, so that losing either one shows in the comparison.
  r.mtime = {1700000000, 5};
  t.records.push_back(r);
  std::vector<uint8_t> file;
  ASSERT_TRUE(encode_tree_patch(t, file));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MLXT");
  tree_patch back;
  ASSERT_EQ(decode_tree_patch(file.data(), file.size(), back), tree_status::ok);
  // An assertion that ends the test, because records[0] is read next.
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].path, r.path);
  EXPECT_EQ(back.records[0].old_target, "x");
  EXPECT_EQ(back.records[0].mode, 0750u);
  EXPECT_EQ(back.records[0].mtime, r.mtime);
}

}  // namespace
