/*
 * Claims the keywords first and then reads the arguments left over as names, in the order the
 * chosen form wants them. One table of flags, one per argument, is shared by both passes. Too few
 * names end the process with the usage text.
 */
#include "quorin/quorin_command_line.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "quorin/console.h"
#include "quorin/quorin_texts.h"
#include "shell/keywords.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"

namespace {

[[noreturn]] void refuse() {
  report_failure("Required arguments missing.\n", 0);
  std::puts("Type Quorin ? for help.");
  std::puts(quorin_usage_text);
  end_process(rc_refused);
}

}  // namespace

quorin_settings read_quorin_command_line(int argc, char** argv) {
  std::vector<uint8_t> used(size_t(argc > 0 ? argc : 1), 0);
  auto take = [&used, argc, argv](const char* keyword) {
    return match_keyword(keyword, argc, argv, used.data());
  };
  if (take("?")) answer_help(quorin_version_text, quorin_usage_text, quorin_help_text);
  quorin_settings s;
  const bool list = take("list") != 0;
  const bool update = take("update") != 0;
  s.check = take("check") != 0;
  s.verbose = take("verbose") != 0;
  auto name = [&take, argv]() {
    int i = take(nullptr);
    // Index 0 is the program's own name, so it can stand for no argument left.
    if (i == 0) refuse();
    return argv[i];
  };
  // LIST wins over UPDATE, and UPDATE over CHECK, which then stays a mere flag in the settings.
  if (list) {
    s.form = quorin_form::list;
    s.patch_name = name();
  } else if (update) {
    s.form = quorin_form::update_folder;
    s.patch_name = name();
    s.folder_name = name();
  } else if (s.check) {
    s.form = quorin_form::check_file;
    s.old_name = name();
    s.patch_name = name();
  } else {
    s.old_name = name();
    s.new_name = name();
    s.patch_name = name();
  }
  return s;
}
