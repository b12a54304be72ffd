// A tree update killed (SIGKILL) at many moments of a measured run: the tree
// is then the old tree or holds a journal, and a second run always ends in
// the new tree. A folder swapped for a link to the outside while updates run
// never gets anything outside written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/manifest.h"

namespace fs = std::filesystem;

namespace {

tree_listing without_update_files(tree_listing l) {
  for (auto it = l.begin(); it != l.end();) {
    const std::string first = it->first.substr(0, it->first.find('/'));
    if (first == stage_folder_name || first == journal_name || first == journal_temp_name)
      it = l.erase(it);
    else
      ++it;
  }
  return l;
}

TEST(TreeKilled, EveryMomentEndsOldOrJournaledAndTheNextRunMakesItNew) {
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new");
  fs::create_directories(old_root);
  fs::create_directories(new_root);
  make_tree_pair(old_root, new_root, 40);
  ASSERT_EQ(
      run_program(morlaxen_tree_path(), {old_root, new_root, "update.mlt"}, tmp.path).exit_code, 0);
  const tree_listing old_tree = walk_tree(old_root), new_tree = walk_tree(new_root);
  const std::string app = tmp.file("app");
  copy_tree(old_root, app);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path).exit_code, 0);
  const double full_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  long journaled = 0, old_left = 0;
  const int moments = 40;
  for (int step = 0; step < moments; ++step) {
    fs::remove_all(app);
    copy_tree(old_root, app);
    running_program p = start_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path);
    // Half the moments over the whole run, half over its second half,
    // where the journal is written and its steps are done.
    const double at = step < moments / 2 ? double(step) / (moments / 2)
                                         : 0.5 + 0.6 * (step - moments / 2) / (moments / 2);
    std::this_thread::sleep_for(std::chrono::microseconds(long(full_us * at)));
    kill(p.pid, SIGKILL);
    wait_program(p);
    const tree_listing now = walk_tree(app);
    if (file_exists(app + "/" + journal_name)) {
      ++journaled;
    } else if (tree_difference(without_update_files(now), old_tree).empty()) {
      ++old_left;
    } else {
      // Ended on its own before the kill: then it is new.
      EXPECT_EQ(tree_difference(now, new_tree), "") << "moment " << step;
    }
    process_result again = run_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path);
    ASSERT_EQ(again.exit_code, 0) << "moment " << step << "\n" << again.out << again.err;
    EXPECT_EQ(tree_difference(walk_tree(app), new_tree), "") << "moment " << step;
  }
  std::printf("%ld of %d runs killed with the tree old, %ld with a journal\n", old_left, moments,
              journaled);
}

// While quorin updates the tree, a thread swaps one of its folders for a
// link to a folder outside, back and forth: the outside folder must never
// change, whatever each run ends with.
TEST(TreeSwapped, AFolderSwappedForALinkNeverLetsAWriteOutside) {
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new");
  fs::create_directories(old_root);
  fs::create_directories(new_root);
  make_tree_pair(old_root, new_root, 10);
  ASSERT_EQ(
      run_program(morlaxen_tree_path(), {old_root, new_root, "update.mlt"}, tmp.path).exit_code, 0);
  // The outside holds what the swapped folder holds, so that a followed
  // link would find its files and rewrite them.
  const std::string outside = tmp.file("outside");
  copy_tree(old_root + "/a", outside);
  const tree_listing outside_before = walk_tree(outside);
  const std::string app = tmp.file("app");
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(app);
    copy_tree(old_root, app);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string a = app + "/a", aside = app + "/a.aside", link = app + "/a.link";
      EXPECT_EQ(symlink(outside.c_str(), link.c_str()), 0);
      while (!stop) {
        rename(a.c_str(), aside.c_str());
        rename(link.c_str(), a.c_str());
        std::this_thread::yield();
        rename(a.c_str(), link.c_str());
        rename(aside.c_str(), a.c_str());
      }
    });
    for (int run = 0; run < 2; ++run)
      run_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path);
    stop = true;
    swapper.join();
    ASSERT_EQ(tree_difference(outside_before, walk_tree(outside)), "") << "round " << round;
  }
}

// A run killed just after its journal is on the disk, the tree then copied
// (as a restore or a power loss leaves it: the same contents, times and
// modes, other inode numbers): the next run completes the journal by what
// the files hold. A file edited in the copy, neither its old nor its new
// content, is named and keeps the edit; nothing is renamed over it.
TEST(TreeJournal, AJournalInACopiedTreeCompletesByContentAndKeepsAnEditedFile) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new");
  fs::create_directories(old_root);
  fs::create_directories(new_root);
  make_tree_pair(old_root, new_root);
  ASSERT_EQ(
      run_program(morlaxen_tree_path(), {old_root, new_root, "update.mlt"}, tmp.path).exit_code, 0);
  const std::string app = tmp.file("app");
  copy_tree(old_root, app);
  // The first rename is the journal's; the kill comes as the second begins.
  process_result killed = run_program("/usr/bin/strace",
                                      {"-qq", "-o", "/dev/null", "-e", "trace=renameat,renameat2",
                                       "-e", "inject=renameat,renameat2:signal=SIGKILL:when=2",
                                       quorin_path(), "update.mlt", "UPDATE", app},
                                      tmp.path);
  ASSERT_TRUE(file_exists(app + "/" + journal_name)) << killed.out << killed.err;
  const tree_listing new_tree = walk_tree(new_root);
  for (bool edit : {false, true}) {
    const std::string copy = tmp.file(edit ? "edited" : "copied");
    copy_tree(app, copy);
    if (edit) write_file(copy + "/copy2.txt", "edited here\n");
    process_result r = run_program(quorin_path(), {"update.mlt", "UPDATE", copy}, tmp.path);
    EXPECT_NE(r.out.find("Completed the unfinished update of " + copy + ".\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(file_exists(copy + "/" + journal_name));
    EXPECT_FALSE(file_exists(copy + "/" + stage_folder_name));
    if (!edit) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(tree_difference(walk_tree(copy), new_tree), "");
      continue;
    }
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
    EXPECT_NE(r.out.find(copy + "/copy2.txt: changed during the update; left as it is.\n"),
              std::string::npos)
        << r.out;
    const bytes kept = read_file(copy + "/copy2.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "edited here\n");
    // Every other path is new.
    tree_listing now = walk_tree(copy), expected = new_tree;
    now.erase("copy2.txt");
    expected.erase("copy2.txt");
    EXPECT_EQ(tree_difference(now, expected), "");
  }
}

}  // namespace

// Frames whose dictionaries hold files the same run rebuilds: killed at any
// moment, the next run still finds every dictionary (old or new by then).
TEST(TreeKilled, FramesOfFilesRebuiltInTheSameRunEndNewAfterTheNextRun) {
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new");
  fs::create_directories(old_root);
  fs::create_directories(new_root);
  make_frame_pair(old_root, new_root);
  ASSERT_EQ(
      run_program(morlaxen_tree_path(), {old_root, new_root, "update.mlt"}, tmp.path).exit_code, 0);
  const tree_listing new_tree = walk_tree(new_root);
  const std::string app = tmp.file("app");
  copy_tree(old_root, app);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path).exit_code, 0);
  const double full_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  const int moments = 20;
  for (int step = 0; step < moments; ++step) {
    fs::remove_all(app);
    copy_tree(old_root, app);
    running_program p = start_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path);
    std::this_thread::sleep_for(std::chrono::microseconds(long(full_us * step / moments)));
    kill(p.pid, SIGKILL);
    wait_program(p);
    process_result again = run_program(quorin_path(), {"update.mlt", "UPDATE", app}, tmp.path);
    ASSERT_EQ(again.exit_code, 0) << "moment " << step << "\n" << again.out << again.err;
    EXPECT_EQ(tree_difference(walk_tree(app), new_tree), "") << "moment " << step;
  }
}
