// The example scripts that the package ships are the README's whole-release
// recipe (which release_recipe_test runs), each block as a script of its
// own: a shebang, a line saying what it is for, `set -e`, then the block
// byte for byte, so that the two never drift apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace {

std::string text_of(const std::string& path) {
  const bytes data = read_file(path);
  return std::string(data.begin(), data.end());
}

// The shell blocks between the recipe markers of the README.
std::vector<std::string> recipe_blocks() {
  const std::string text = text_of(std::string(SOURCE_DIR) + "/README.md");
  const size_t begin = text.find("<!-- recipe:begin -->"), end = text.find("<!-- recipe:end -->");
  std::vector<std::string> blocks;
  if (begin == std::string::npos || end == std::string::npos) return blocks;
  for (size_t at = text.find("```sh\n", begin); at < end; at = text.find("```sh\n", at)) {
    at += 6;
    const size_t close = text.find("```", at);
    blocks.push_back(text.substr(at, close - at));
    at = close + 3;
  }
  return blocks;
}

TEST(Examples, AreTheReadmeRecipeAsScripts) {
  const std::vector<std::string> blocks = recipe_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  const char* const names[] = {"make-release-patch.sh", "apply-release-patch.sh"};
  for (size_t i = 0; i < 2; ++i) {
    const std::string path = std::string(SOURCE_DIR) + "/examples/" + names[i];
    const std::string script = text_of(path);
    ASSERT_EQ(script.rfind("#!/bin/sh\n# ", 0), 0u) << names[i];
    const size_t body = script.find("\nset -e\n");
    ASSERT_NE(body, std::string::npos) << names[i];
    EXPECT_EQ(script.find('\n', 12), body) << names[i] << ": one line of comment";
    EXPECT_EQ(script.substr(body + 8), blocks[i]) << names[i];
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << names[i];
  }
}

}  // namespace
