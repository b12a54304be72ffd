#include "quorin/quorin_command_line.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
  std::puts("Required arguments missing.");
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
  s.list = args.take("list") != 0;
  s.verbose = args.take("verbose") != 0;
  if (s.list) {
    int patch = args.take(nullptr);
    if (patch == 0) refuse();
    s.patch_name = argv[patch];
    return s;
  }
  int old_index = args.take(nullptr);
  int new_index = args.take(nullptr);
  int patch_index = args.take(nullptr);
  if (old_index == 0 || new_index == 0 || patch_index == 0) refuse();
  s.old_name = argv[old_index];
  s.new_name = argv[new_index];
  s.patch_name = argv[patch_index];
  return s;
}
