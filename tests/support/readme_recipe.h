// The README's whole-release recipe: the shell blocks between its recipe
// markers, in order (making, then applying). The recipe test runs them and
// the shipped examples must be them byte for byte, so both read them here.
#pragma once
#include <string>
#include <vector>

// Empty when the README has no recipe markers.
std::vector<std::string> readme_recipe_blocks(const std::string& readme_path);
