// The example scripts that the package ships are the README's whole-release
// recipe (which release_recipe_test runs), each block as a script of its
// own: a shebang, a line saying what it is for, `set -e`, then the block
// byte for byte, so that the two never drift apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/readme_recipe.h"

namespace {

std::string text_of(const std::string& path) {
  const bytes data = read_file(path);
  return std::string(data.begin(), data.end());
}

TEST(Examples, AreTheReadmeRecipeAsScripts) {
  const std::vector<std::string> blocks =
      readme_recipe_blocks(std::string(SOURCE_DIR) + "/README.md");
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
