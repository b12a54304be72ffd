#include "quorin/quorin_command_line.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quorin/console.h"
#include "quorin/quorin_texts.h"

namespace {

struct arguments {
  int argc;
  char** argv;
  std::vector<bool> used;

  int take(const char* keyword) {
    for (int i = 1; i < argc; ++i) {
      if (used[size_t(i)]) continue;
      if (keyword == nullptr || strcasecmp(argv[i], keyword) == 0) {
        used[size_t(i)] = true;
        return i;
      }
    }
    return 0;
  }
};

[[noreturn]] void refuse() {
  report_failure("Required arguments missing.\n", 0);
  std::puts("Type Quorin ? for help.");
  std::puts(quorin_usage_text);
  std::exit(5);
}

}  // namespace

quorin_settings read_quorin_command_line(int argc, char** argv) {
  arguments args{argc, argv, std::vector<bool>(size_t(argc > 0 ? argc : 1), false)};
  if (args.take("?")) {
    std::printf("%s\n", quorin_version_text);
    std::puts(quorin_usage_text);
    std::puts(quorin_help_text);
    std::exit(0);
  }
  quorin_settings s;
  const bool list = args.take("list") != 0;
  const bool update = args.take("update") != 0;
  s.check = args.take("check") != 0;
  s.verbose = args.take("verbose") != 0;
  auto name = [&args, argv]() {
    int i = args.take(nullptr);
    if (i == 0) refuse();
    return argv[i];
  };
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
