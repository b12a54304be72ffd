/*
 * Fills a tree_settings from argv by elimination: keywords claim their arguments and values first,
 * and what is left over becomes, in order, the two folders and the output name. The look-ups share
 * the array used, so the positional ones must come last. A refused line prints its reason and the
 * usage, and the process ends there.
 */
#include "morlaxen_tree/tree_command_line.h"

#include <cstdio>
#include <vector>

#include "shell/keywords.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"

namespace {

constexpr const char* version_text = "morlaxen-tree 1.0";
constexpr const char* help_text =
    "morlaxen-tree compares the folder trees OLD_DIR and NEW_DIR and writes one\n"
    "tree patch OUT: every changed, added, removed, renamed or moved file, links,\n"
    "folders, permission bits and times. quorin OUT UPDATE DIR applies it.\n"
    "MODE <n> (n=1...4) selects the coding algorithm (default MODE 1),\n"
    "VARY changes the minimal block size, AUTO keeps the smallest of all modes,\n"
    "DEEP with AUTO also tries three block sizes. VERBOSE lists every path.";

[[noreturn]] void refuse(const char* line) {
  std::puts(line);
  std::puts(tree_usage_text);
  end_process(rc_refused);
}

}  // namespace

tree_settings read_tree_command_line(int argc, char** argv) {
  std::vector<uint8_t> used(size_t(argc > 0 ? argc : 1), 0);
  auto take = [&](const char* keyword) { return match_keyword(keyword, argc, argv, used.data()); };
  if (take("?")) answer_help(version_text, tree_usage_text, help_text);
  tree_settings s;
  bool value_missing = false;
  if (int i = take("vary")) {
    if (i + 1 < argc) {
      // Claimed here, or the number would be left over and taken as a folder: VARY 2 A B OUT would
      // make 2 the old_dir.
      used[size_t(i) + 1] = 1;
      long vary = keyword_number(argv[i + 1]);
      if (vary < -3) vary = -3;
      if (vary > 1000000) vary = 1000000;
      s.vary = int32_t(vary);
    } else {
      value_missing = true;
    }
  }
  if (int i = take("mode")) {
    long mode = 0;
    if (i + 1 < argc) {
      mode = keyword_number(argv[i + 1]);
      used[size_t(i) + 1] = 1;
    } else {
      value_missing = true;
    }
    if (mode < 1 || mode > 4) {
      std::printf("Mode %ld not available: use 1 to %ld.\n", mode, 4L);
      refuse("");
    }
    s.mode = coding_mode(mode);
  }
  // AUTO overrides MODE wherever it stands, but a MODE out of range has already ended the run.
  if (take("auto")) s.mode = mode_auto;
  if (take("deep")) s.deep = true;
  if (take("verbose")) s.verbose = true;
  int old_index = take(nullptr), new_index = take(nullptr), out_index = take(nullptr);
  // Index 0 means nothing was found; the last look-up catches a fourth leftover argument, so a
  // surplus is refused too.
  if (!old_index || !new_index || !out_index || value_missing || take(nullptr))
    refuse("Required arguments missing.");
  s.old_dir = argv[old_index];
  s.new_dir = argv[new_index];
  s.out_name = argv[out_index];
  return s;
}
