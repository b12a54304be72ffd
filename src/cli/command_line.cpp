/*
 * Parses the arguments by marking them in the shared arg_used array: match_keyword claims the
 * first unmarked match, and what is left over supplies the old, new and patch names. The order of
 * the calls therefore matters. The values after vary and mode are marked before names are looked
 * for, auto comes after mode and so overrides it, and verbose follows both because trace depends
 * on the final mode.
 */
#include "cli/command_line.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/fatal_exit.h"
#include "cli/texts.h"
#include "run_state/run_state.h"
#include "run_state/seams.h"

// Argument 0 is the program's name and is not searched, which leaves 0 free to mean that nothing
// was found.
int match_keyword(const char* keyword, int argc, char** argv) {
  uint8_t* used = the_run().arg_used;
  for (int i = 1; i < argc; ++i) {
    if (used[i]) continue;
    if (keyword == nullptr || strcasecmp(argv[i], keyword) == 0) {
      used[i] = 1;
      return i;
    }
  }
  return 0;
}

// The thresholds are 3 + VARY and 10 + VARY; a VARY beyond this would not fit
// them, and no file is long enough for it to matter.
static constexpr long vary_limit = INT32_MAX - 10;

settings read_command_line(int argc, char** argv) {
  run_state& run = the_run();
  // Must come before the first match_keyword, which reads these flags; calloc starts them all as
  // unused.
  run.arg_used = static_cast<uint8_t*>(seam_calloc(size_t(argc > 0 ? argc : 1), 1));
  if (!run.arg_used) fatal_exit("Not enough memory", rc_failed, false);

  if (match_keyword("?", argc, argv)) {
    std::printf("%s\n", version_text());
    std::puts(usage_text);
    std::puts(help_text);
    std::exit(rc_ok);
  }

  settings s;
  bool value_missing = false;

  if (int i = match_keyword("vary", argc, argv)) {
    if (i + 1 < argc) {
      // Marked so that the value is not taken for a file name: in "vary 2 a b c" the names are a,
      // b and c.
      run.arg_used[i + 1] = 1;
      long vary = std::atol(argv[i + 1]);
      // At the floor of -3 the thresholds become 0 and 7, so neither goes negative.
      if (vary < -3) vary = -3;
      if (vary > vary_limit) vary = vary_limit;
      s.min_gain += int32_t(vary);
      s.min_block += int32_t(vary);
    } else {
      value_missing = true;
    }
  }

  if (int i = match_keyword("mode", argc, argv)) {
    long mode = s.mode;
    if (i + 1 < argc) {
      mode = std::atol(argv[i + 1]);
      run.arg_used[i + 1] = 1;
    } else {
      value_missing = true;
    }
    // atol gives 0 for a word that does not start with a number, so such a value is refused here
    // too.
    if (mode < 1 || mode > 4) {
      std::printf("Mode %ld not available: use 1 to %ld.\n", mode, 4L);
      fatal_exit(usage_text, rc_refused, false);
    }
    s.mode = int32_t(mode);
  }

  if (match_keyword("auto", argc, argv)) s.mode = mode_auto;
  if (match_keyword("deep", argc, argv)) s.deep = true;
  if (match_keyword("verbose", argc, argv)) {
    s.verbose = true;
    s.trace = s.mode != mode_auto;
  }

  // Each call claims the next unmarked argument, so the three come out in the order given. A
  // fourth one stays unmarked and is ignored.
  int old_index = match_keyword(nullptr, argc, argv);
  int new_index = match_keyword(nullptr, argc, argv);
  int patch_index = match_keyword(nullptr, argc, argv);
  if (old_index == 0 || new_index == 0 || patch_index == 0 || value_missing) {
    std::puts("Required arguments missing.");
    std::puts("Type Morlaxen ? for help.");
    fatal_exit(usage_text, rc_refused, false);
  }
  s.old_name = argv[old_index];
  s.new_name = argv[new_index];
  s.patch_name = argv[patch_index];
  return s;
}
