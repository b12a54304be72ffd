/*
 * Cuts the README text between the two markers into the contents of its `sh` fences, leaving out
 * the fence lines themselves.
 */
#include "support/readme_recipe.h"

#include "support/files.h"

std::vector<std::string> readme_recipe_blocks(const std::string& readme_path) {
  const bytes readme = read_file(readme_path);
  const std::string text(readme.begin(), readme.end());
  const size_t begin = text.find("<!-- recipe:begin -->"), end = text.find("<!-- recipe:end -->");
  std::vector<std::string> blocks;
  if (begin == std::string::npos || end == std::string::npos) return blocks;
  // `npos` is the largest `size_t`, so finding no further fence ends the loop too.
  for (size_t at = text.find("```sh\n", begin); at < end; at = text.find("```sh\n", at)) {
    at += 6;
    const size_t close = text.find("```", at);
    blocks.push_back(text.substr(at, close - at));
    at = close + 3;
  }
  return blocks;
}
