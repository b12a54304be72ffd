// A new version of a file written beside it and put in its place: the name
// holds the old file until the commit, a name that changed meanwhile is
// never replaced, and a discarded version leaves nothing in the folder,
// whether the temporary file is unnamed or has a hidden name.
#include "files/replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "files/file_identity.h"
#include "support/files.h"

namespace {

// The temporary file as the fallback makes it, under a hidden name.
void give_hidden_name(replacement& r, const temp_dir& dir) {
  close(r.fd);
  std::string pattern = dir.file(".target.morlaxen-XXXXXX");
  r.fd = mkstemp(pattern.data());
  ASSERT_GE(r.fd, 0);
  r.hidden = pattern;
}

void write_through(const replacement& r, const std::string& text) {
  FILE* f = replacement_stream(r, "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(std::fflush(f), 0);
  ASSERT_EQ(fsync(fileno(f)), 0);
  std::fclose(f);
}

struct opened_target {
  FILE* f = nullptr;
  file_stamp stamp;
  explicit opened_target(const std::string& path) {
    f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    stamp_of(fileno(f), stamp);
  }
  ~opened_target() { std::fclose(f); }
};

}  // namespace

TEST(Replacement, TheNameHoldsTheOldFileUntilTheCommit) {
  for (bool hidden : {false, true}) {
    temp_dir dir;
    const std::string target = dir.file("target");
    write_file(target, "old content");
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    opened_target old(target);
    replacement r;
    ASSERT_TRUE(begin_replacement(r, replacement_target(target.c_str()), fileno(old.f)));
    if (hidden) give_hidden_name(r, dir);
    write_through(r, "new content, longer");
    EXPECT_EQ(read_file(target), to_bytes("old content"));
    ASSERT_EQ(commit_replacement(r, old.stamp), replace_status::ok);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(read_file(target), to_bytes("new content, longer"));
    EXPECT_EQ(folder_names(dir.path), std::set<std::string>{"target"});
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The stand-in for the fallback has mkstemp's bits, not those that
    // begin_replacement gives its own files.
    if (!hidden) {
      EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
  }
}

TEST(Replacement, AChangedNameIsNeverReplacedAndADiscardLeavesNothing) {
  enum class change { none, written, replaced, removed };
  for (bool hidden : {false, true})
    for (change c : {change::none, change::written, change::replaced, change::removed}) {
      temp_dir dir;
      const std::string target = dir.file("target");
      write_file(target, "old content");
      opened_target old(target);
      replacement r;
      ASSERT_TRUE(begin_replacement(r, target, fileno(old.f)));
      if (hidden) give_hidden_name(r, dir);
      write_through(r, "new content");
      std::set<std::string> left = {"target"};
      switch (c) {
        case change::none: break;
        case change::written: write_file(target, "old content, then more"); break;
        case change::replaced:
          ASSERT_EQ(rename(target.c_str(), dir.file("moved").c_str()), 0);
          write_file(target, "another file");
          left.insert("moved");
          break;
        case change::removed:
          ASSERT_EQ(unlink(target.c_str()), 0);
          left.clear();
          break;
      }
      const bytes before = file_exists(target) ? read_file(target) : bytes{};
      if (c != change::none) {
        EXPECT_EQ(commit_replacement(r, old.stamp), replace_status::name_changed);
        EXPECT_EQ(file_exists(target) ? read_file(target) : bytes{}, before);
      }
      discard_replacement(r);
      EXPECT_EQ(r.fd, -1);
      EXPECT_EQ(folder_names(dir.path), left);
      EXPECT_EQ(file_exists(target) ? read_file(target) : bytes{}, before);
    }
}

// A hidden name that is no longer the temporary file (someone else's file
// now) is not removed by the discard.
TEST(Replacement, DiscardRemovesOnlyItsOwnHiddenName) {
  temp_dir dir;
  const std::string target = dir.file("target");
  write_file(target, "old content");
  opened_target old(target);
  replacement r;
  ASSERT_TRUE(begin_replacement(r, target, fileno(old.f)));
  give_hidden_name(r, dir);
  const std::string hidden = r.hidden;
  ASSERT_EQ(unlink(hidden.c_str()), 0);
  write_file(hidden, "someone else's");
  discard_replacement(r);
  EXPECT_EQ(read_file(hidden), to_bytes("someone else's"));
}

TEST(Replacement, ASymbolicLinkIsFollowedToItsTarget) {
  temp_dir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  write_file(dir.file("sub/real"), "x");
  ASSERT_EQ(symlink("sub/real", dir.file("link").c_str()), 0);
  char* real = realpath(dir.file("sub/real").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(replacement_target(dir.file("link").c_str()), std::string(real));
  std::free(real);
  EXPECT_EQ(replacement_target("no/such/name"), "no/such/name");
}

// The early sync changes nothing of what the stream writes after it, nor of
// the file that the commit puts in place; without a file it does nothing.
TEST(Replacement, AnEarlySyncLeavesTheBytesAsWritten) {
  replacement none;
  start_writeback(none);
  for (bool hidden : {false, true}) {
    temp_dir dir;
    const std::string target = dir.file("target");
    write_file(target, "old content");
    opened_target old(target);
    replacement r;
    ASSERT_TRUE(begin_replacement(r, replacement_target(target.c_str()), fileno(old.f)));
    if (hidden) give_hidden_name(r, dir);
    FILE* f = replacement_stream(r, "w+b");
    ASSERT_NE(f, nullptr);
    const std::string first(3 << 20, 'a'), second(100000, 'b');
    ASSERT_EQ(std::fwrite(first.data(), 1, first.size(), f), first.size());
    ASSERT_EQ(std::fflush(f), 0);
    start_writeback(r);
    ASSERT_EQ(std::fwrite(second.data(), 1, second.size(), f), second.size());
    std::fseek(f, 5, SEEK_SET);
    ASSERT_EQ(std::fwrite("c", 1, 1, f), 1u);
    ASSERT_EQ(std::fflush(f), 0);
    ASSERT_EQ(fsync(fileno(f)), 0);
    std::fclose(f);
    ASSERT_EQ(commit_replacement(r, old.stamp), replace_status::ok);
    std::string expected = first + second;
    expected[5] = 'c';
    EXPECT_EQ(read_file(target), to_bytes(expected));
    EXPECT_EQ(folder_names(dir.path), std::set<std::string>{"target"});
  }
}

// A replacement holds its folder open: the folder renamed while the new
// version is written takes it along, and a name that became a symbolic link
// (to the very file read) is not replaced through it.
TEST(Replacement, ItWorksInTheFolderItBeganIn) {
  for (bool by_folder : {false, true}) {
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
    write_file(dir.file("a/target"), "old content");
    opened_target old(dir.file("a/target"));
    replacement r;
    if (by_folder) {
      const int folder = open(dir.file("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0);
      ASSERT_TRUE(begin_replacement_at(r, folder, "target", morlaxen_hidden));
      close(folder);
    } else {
      ASSERT_TRUE(begin_replacement(r, dir.file("a/target"), fileno(old.f)));
    }
    write_through(r, "new content");
    ASSERT_EQ(rename(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    EXPECT_EQ(commit_replacement(r, old.stamp), replace_status::ok) << by_folder;
    EXPECT_EQ(read_file(dir.file("b/target")), to_bytes("new content")) << by_folder;
    EXPECT_EQ(folder_names(dir.file("b")), std::set<std::string>{"target"}) << by_folder;
  }
  temp_dir dir;
  write_file(dir.file("real"), "old content");
  opened_target old(dir.file("real"));
  ASSERT_EQ(symlink("real", dir.file("target").c_str()), 0);
  const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  replacement r;
  ASSERT_TRUE(begin_replacement_at(r, folder, "target", quorin_hidden));
  close(folder);
  write_through(r, "new content");
  EXPECT_EQ(commit_replacement(r, old.stamp), replace_status::name_changed);
  discard_replacement(r);
  EXPECT_EQ(read_file(dir.file("real")), to_bytes("old content"));
  EXPECT_EQ(folder_names(dir.path), (std::set<std::string>{"real", "target"}));
}
