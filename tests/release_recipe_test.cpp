// The whole-release flow exactly as the README shows it (make the tree
// patch, check it, apply it), run by /bin/sh on a generated release of a few
// dozen files in nested folders: afterwards the installed copy is the new
// release, file for file, with its modes and times, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"
#include "support/readme_recipe.h"
#include "support/tree_pair.h"

namespace {

namespace fs = std::filesystem;

std::string readme_path() { return std::string(MAN_PAGE_DIR) + "/../../README.md"; }

// Every regular file below `root`, by its path inside it.
std::map<std::string, bytes> tree_of(const std::string& root) {
  std::map<std::string, bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
  return files;
}

void write_tree(const std::string& root, const std::map<std::string, bytes>& files) {
  for (const auto& [name, data] : files) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    write_file(root + "/" + name, data);
  }
}

// Old and new releases: 36 files in four folder levels, most of them
// changed, some not, one removed, one added, and two that have the same
// bytes in both releases (`twin_new_differs`: not the same in the new one).
struct release {
  std::map<std::string, bytes> old_files, new_files;
};
release make_release(bool twin_new_differs) {
  release rel;
  rng r(77);
  const std::vector<std::string> folders = {
      "", "bin/", "lib/", "lib/plugins/", "lib/plugins/extra/", "share/doc/"};
  for (int i = 0; i < 36; ++i) {
    const std::string name = folders[size_t(i) % folders.size()] + "file" + std::to_string(i);
    bytes old_data = structured_bytes(r, 500 + r.below(6000));
    rel.old_files[name] = old_data;
    rel.new_files[name] = i % 4 == 3 ? old_data : edited_copy(r, old_data, 3);
  }
  rel.old_files["lib/twin-a"] = rel.old_files["lib/twin-b"] = structured_bytes(r, 3000);
  rel.new_files["lib/twin-a"] = rel.new_files["lib/twin-b"] =
      edited_copy(r, rel.old_files["lib/twin-a"], 3);
  if (twin_new_differs)
    rel.new_files["lib/twin-b"] = edited_copy(r, rel.old_files["lib/twin-b"], 5);
  rel.old_files["share/doc/removed"] = structured_bytes(r, 1200);
  rel.new_files["lib/plugins/extra/added"] = structured_bytes(r, 1500);
  return rel;
}

process_result run_recipe(const temp_dir& dir, const std::string& script) {
  const std::string bin = fs::path(morlaxen_path()).parent_path().string();
  return run_program("/bin/sh", {"-c", "PATH=\"$0:$PATH\"; " + script, bin}, dir.path);
}

TEST(ReleaseRecipe, TheInstalledCopyBecomesTheNewRelease) {
  const std::vector<std::string> blocks = readme_recipe_blocks(readme_path());
  ASSERT_EQ(blocks.size(), 2u) << "the README's flow: one block to make, one to check and apply";
  temp_dir dir;
  const release rel = make_release(false);
  write_tree(dir.file("old"), rel.old_files);
  write_tree(dir.file("new"), rel.new_files);

  process_result made = run_recipe(dir, "set -e\n" + blocks[0]);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  EXPECT_EQ(made.err, "");
  process_result list = run_program(quorin_path(), {"update.mlt", "LIST"}, dir.path);
  for (const char* line :
       {" lib/twin-a: change\n", " lib/twin-b: change (zstd, with 1 new file)\n",
        " lib/plugins/extra/added: add (zstd)\n", " share/doc/removed: remove\n"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;

  fs::copy(dir.file("old"), dir.file("app"), fs::copy_options::recursive);
  process_result applied = run_recipe(dir, "set -e\n" + blocks[1]);
  ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_NE(applied.out.find("Tree patch applies to app.\n"), std::string::npos) << applied.out;
  EXPECT_NE(applied.out.find("Updated app: "), std::string::npos) << applied.out;
  EXPECT_EQ(tree_of(dir.file("app")), rel.new_files);
  EXPECT_EQ(tree_of(dir.file("old")), rel.old_files);
  // Files and folders alike, modes and times too (the copy above took the
  // old tree's files only).
  const tree_listing app = walk_tree(dir.file("app")), now = walk_tree(dir.file("new"));
  for (const auto& [path, e] : now) {
    if (e.kind == 'f') {
      EXPECT_EQ(app.at(path), e) << path;
    }
  }
}

// Twins (two old files with the same bytes) whose new versions differ both
// come out right: the tree patch matches files by name.
TEST(ReleaseRecipe, TwinsWhoseNewVersionsDifferBothComeOutRight) {
  const std::vector<std::string> blocks = readme_recipe_blocks(readme_path());
  ASSERT_EQ(blocks.size(), 2u);
  temp_dir dir;
  const release rel = make_release(true);
  write_tree(dir.file("old"), rel.old_files);
  write_tree(dir.file("new"), rel.new_files);
  process_result made = run_recipe(dir, "set -e\n" + blocks[0]);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  fs::copy(dir.file("old"), dir.file("app"), fs::copy_options::recursive);
  process_result applied = run_recipe(dir, "set -e\n" + blocks[1]);
  ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_EQ(tree_of(dir.file("app")), rel.new_files);
}

// The manual pages show the same commands, in roff's spelling.
TEST(ReleaseRecipe, TheManualPagesShowTheSameCommands) {
  const std::vector<std::string> blocks = readme_recipe_blocks(readme_path());
  ASSERT_EQ(blocks.size(), 2u);
  for (const char* page : {"morlaxen.1", "quorin.1", "morlaxen-tree.1"}) {
    const bytes raw = read_file(std::string(MAN_PAGE_DIR) + "/" + page);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char next = char(raw[++i]);
        if (next == '-')
          text += '-';
        else if (next == 'e')
          text += '\\';
        else if (next != '&')
          text += std::string("\\") + next;
        continue;
      }
      text += char(raw[i]);
    }
    for (const std::string& block : blocks)
      EXPECT_NE(text.find(".EX\n" + block + ".EE\n"), std::string::npos) << page << "\n" << block;
  }
}

}  // namespace
