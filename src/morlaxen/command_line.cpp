#include "morlaxen/command_line.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>

#include "base/seams.h"
#include "morlaxen/end_run.h"
#include "morlaxen/failure_report.h"
#include "morlaxen/run_state.h"
#include "morlaxen/texts.h"
#include "shell/keywords.h"
#include "shell/process_end.h"

// The thresholds are 3 + VARY and 10 + VARY; a VARY beyond this would not fit
// them, and no file is long enough for it to matter.
static constexpr long vary_limit = INT32_MAX - 10;

// The run goes on without what was left over, as it always did, but says so
// on standard error: a misspelt keyword would otherwise change the job
// unseen. Standard output stays as it was.
static void tell_ignored(int argc, char** argv, const uint8_t* used) {
  static const char* const keywords[] = {"MODE", "VARY", "AUTO", "DEEP", "VERBOSE", nullptr};
  std::fflush(stdout);
  for (int i = 1; i < argc; ++i) {
    if (used[i]) continue;
    const char* given = nullptr;
    for (const char* const* k = keywords; *k && !given; ++k)
      if (strcasecmp(argv[i], *k) == 0) given = *k;
    if (given)
      std::fprintf(stderr, "morlaxen: ignoring \"%s\" (%s was given already)\n", argv[i], given);
    else if (const char* near = near_keyword(argv[i], keywords))
      std::fprintf(stderr, "morlaxen: ignoring \"%s\" (did you mean %s?)\n", argv[i], near);
    else
      std::fprintf(stderr, "morlaxen: ignoring \"%s\"\n", argv[i]);
  }
}

run_settings read_command_line(int argc, char** argv) {
  run_state& run = the_run();
  run.arg_used = static_cast<uint8_t*>(seam_calloc(size_t(argc > 0 ? argc : 1), 1));
  if (!run.arg_used) end_run("Not enough memory", rc_failed, false);

  auto take = [&run, argc, argv](const char* keyword) {
    return match_keyword(keyword, argc, argv, run.arg_used);
  };

  if (take("?")) answer_help(version_text(), usage_text, help_text);

  run_settings s;
  bool value_missing = false;

  if (int i = take("vary")) {
    if (i + 1 < argc) {
      run.arg_used[i + 1] = 1;
      long vary = keyword_number(argv[i + 1]);
      if (vary < -3) vary = -3;
      if (vary > vary_limit) vary = vary_limit;
      s.min_gain += int32_t(vary);
      s.min_block += int32_t(vary);
    } else {
      value_missing = true;
    }
  }

  if (int i = take("mode")) {
    long mode = s.mode;
    if (i + 1 < argc) {
      mode = keyword_number(argv[i + 1]);
      run.arg_used[i + 1] = 1;
    } else {
      value_missing = true;
    }
    if (mode < 1 || mode > 4) {
      tell_failure(0, "Mode %ld not available: use 1 to %ld.\n", mode, 4L);
      end_run(usage_text, rc_refused, false);
    }
    s.mode = coding_mode(mode);
  }

  if (take("auto")) s.mode = mode_auto;
  if (take("deep")) s.deep = true;
  if (take("verbose")) {
    s.verbose = true;
    s.trace = s.mode != mode_auto;
  }

  int old_index = take(nullptr);
  int new_index = take(nullptr);
  int patch_index = take(nullptr);
  if (old_index == 0 || new_index == 0 || patch_index == 0 || value_missing) {
    tell_failure(0, "Required arguments missing.\n");
    std::puts("Type Morlaxen ? for help.");
    end_run(usage_text, rc_refused, false);
  }
  s.old_name = argv[old_index];
  s.new_name = argv[new_index];
  s.patch_name = argv[patch_index];
  tell_ignored(argc, argv, run.arg_used);
  return s;
}
