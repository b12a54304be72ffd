/*
 * Runs the command line reader on a table of argument lists and compares the exit code and the
 * exact output of each with what the row expects. Each list is parsed in a child process, since a
 * refusal or a help request ends the process there, before the settings are printed. A successful
 * parse prints its settings as one line of text, so both outcomes go through the same comparison.
 * The expected refusals are built from the program's own usage and help texts, so a rewording
 * there needs no change here.
 */
#include "morlaxen/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "morlaxen/texts.h"
#include "support/process.h"

namespace {

// Parses `args` in a child and prints the settings, or whatever the refusal
// printed, so that both kinds of outcome compare as text.
process_result parse(const std::vector<std::string>& args) {
  return run_in_child([&] {
    // The first string stands in argv[0], where a program finds its own name. The store has to be
    // complete before pointers into it are taken, as later growth could move the strings.
    std::vector<std::string> store = {"morlaxen"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    // The terminating null that main also gets; it is not counted, so argc is the size of the
    // store.
    argv.push_back(nullptr);
    run_settings s = read_command_line(int(store.size()), argv.data());
    std::printf("old=%s new=%s patch=%s mode=%d gain=%d block=%d deep=%d verbose=%d trace=%d",
                s.old_name, s.new_name, s.patch_name, s.mode, s.min_gain, s.min_block, s.deep,
                s.verbose, s.trace);
  });
}

const std::string usage = std::string(usage_text) + "\n";
const std::string missing = "Required arguments missing.\nType Morlaxen ? for help.\n" + usage;
// The value is the number as the reader understood it, not as typed: "MODE x" is refused as 0, and
// a MODE at the end of the line as 5.
std::string mode_refused(const std::string& value) {
  return "Mode " + value + " not available: use 1 to 4.\n" + usage;
}
const std::string help_answer =
    std::string(version_text()) + "\n" + usage_text + "\n" + help_text + "\n";

struct case_row {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
};

TEST(CommandLine, EveryExampleBehavesAsWritten) {
  // VARY moves both thresholds by one amount, so block stays 7 above gain: 2 gives 5 and 12. The
  // move stops where gain would pass below 0, so -7 gives 0 and 7. A word after VARY is its value
  // even if it is a keyword, which leaves the 2 of "VARY MODE 2" to be a file name.
  const std::vector<case_row> rows = {
      {{"a", "b", "c"}, 0, "old=a new=b patch=c mode=5 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"VERBOSE", "a", "b", "c", "MODE", "2"},
       0,
       "old=a new=b patch=c mode=2 gain=3 block=10 deep=0 verbose=1 trace=1"},
      {{"mode", "3", "A", "B", "C"},
       0,
       "old=A new=B patch=C mode=3 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"a", "b", "c", "vary", "-7"},
       0,
       "old=a new=b patch=c mode=5 gain=0 block=7 deep=0 verbose=0 trace=0"},
      {{"a", "b", "c", "VARY", "2"},
       0,
       "old=a new=b patch=c mode=5 gain=5 block=12 deep=0 verbose=0 trace=0"},
      {{"a", "b", "c", "VARY", "x"},
       0,
       "old=a new=b patch=c mode=5 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"VARY", "MODE", "2", "a", "b"},
       0,
       "old=2 new=a patch=b mode=5 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"a", "b", "c", "MODE"}, 5, mode_refused("5")},
      {{"a", "b", "c", "MODE", "0"}, 5, mode_refused("0")},
      {{"a", "b", "c", "MODE", "5"}, 5, mode_refused("5")},
      {{"a", "b", "c", "MODE", "-1"}, 5, mode_refused("-1")},
      {{"a", "b", "c", "MODE", "x"}, 5, mode_refused("0")},
      {{"a", "b", "c", "VARY"}, 5, missing},
      {{"a", "b", "c", "MODE", "2", "AUTO"},
       0,
       "old=a new=b patch=c mode=0 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"a", "b", "c", "MODE", "2", "AUTO", "VERBOSE"},
       0,
       "old=a new=b patch=c mode=0 gain=3 block=10 deep=0 verbose=1 trace=0"},
      {{"a", "b", "c", "AUTO", "MODE", "9"}, 5, mode_refused("9")},
      {{"a", "b", "c", "DEEP"},
       0,
       "old=a new=b patch=c mode=5 gain=3 block=10 deep=1 verbose=0 trace=0"},
      {{"a", "b", "MODE", "1", "MODE", "2"},
       0,
       "old=a new=b patch=MODE mode=1 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"a", "b"}, 5, missing},
      {{"a", "b", "c", "d"},
       0,
       "old=a new=b patch=c mode=5 gain=3 block=10 deep=0 verbose=0 trace=0"},
      {{"?", "a", "b", "c"}, 0, help_answer},
      {{"a", "?"}, 0, help_answer},
      {{"MODE", "?"}, 0, help_answer},
      // A refused MODE is reported before missing names.
      {{"MODE", "7"}, 5, mode_refused("7")},
      // Keyword case and whole-argument matching.
      {{"Auto", "deep", "a", "b", "c"},
       0,
       "old=a new=b patch=c mode=0 gain=3 block=10 deep=1 verbose=0 trace=0"},
      {{"MODE3", "VERB", "c"},
       0,
       "old=MODE3 new=VERB patch=c mode=5 gain=3 block=10 deep=0 verbose=0 trace=0"},
      // A huge VARY keeps both thresholds representable.
      {{"a", "b", "c", "VARY", "99999999999"},
       0,
       "old=a new=b patch=c mode=5 gain=2147483640 block=2147483647 deep=0 verbose=0 trace=0"},
  };
  // The joined arguments name the failing row, and EXPECT lets the remaining rows run.
  for (const case_row& row : rows) {
    std::string joined;
    for (const std::string& a : row.args) joined += a + " ";
    process_result r = parse(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << joined;
    EXPECT_EQ(r.out, row.out) << joined;
  }
}

}  // namespace
