/*
 * Turns the argument list into settings in passes: the help options, then the keywords, then the
 * names from what is left over. The passes share `used`, the record of arguments already taken, so
 * the keywords have to be matched before the first name is read. A line with too few names ends
 * the process with the usage text.
 */
#include "quorin/apply_command_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quorin/apply_texts.h"
#include "quorin/console.h"
#include "shell/keywords.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"

namespace {

[[noreturn]] void refuse() {
  report_failure("Required arguments missing.\n", 0);
  std::puts("Type Quorin ? for help.");
  std::puts(apply_usage_text);
  end_process(rc_refused);
}

}  // namespace

apply_settings read_apply_command_line(int argc, char** argv) {
  std::vector<uint8_t> used(size_t(argc > 0 ? argc : 1), 0);
  auto take = [&used, argc, argv](const char* keyword) {
    return match_keyword(keyword, argc, argv, used.data());
  };
  // The options a Unix user tries first get the answer to "?"; they are
  // exact, as options are, and count anywhere on the line, as "?" does.
  for (int i = 1; i < argc; ++i)
    for (const char* option : {"--help", "-h", "--version", "-V"})
      if (std::strcmp(argv[i], option) == 0)
        answer_help(apply_version_text, apply_usage_text, apply_help_text);
  if (take("?")) answer_help(apply_version_text, apply_usage_text, apply_help_text);
  apply_settings s;
  const bool list = take("list") != 0;
  const bool update = take("update") != 0;
  s.check = take("check") != 0;
  s.verbose = take("verbose") != 0;
  auto name = [&take, argv]() {
    int i = take(nullptr);
    // Index 0 is the program's own name, so it can stand for "no argument left".
    if (i == 0) refuse();
    return argv[i];
  };
  if (list) {
    s.form = apply_form::list;
    s.patch_name = name();
  } else if (update) {
    s.form = apply_form::update_folder;
    s.patch_name = name();
    s.folder_name = name();
  } else if (s.check) {
    // UPDATE is tested before this, so "p UPDATE dir CHECK" gives update_folder with `check` set.
    s.form = apply_form::check_file;
    s.old_name = name();
    s.patch_name = name();
  } else {
    s.old_name = name();
    s.new_name = name();
    s.patch_name = name();
  }
  return s;
}
