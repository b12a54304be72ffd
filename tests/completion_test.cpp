// The bash completions, loaded into a real bash as bash-completion loads
// them: the function that `complete -p` names for each program is called
// with the words of a line, and what it offers is compared with the
// keywords, numbers and file names expected there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

// A full path, so that the check for bash and the run use the same program whatever PATH holds.
const char* const bash = "/bin/bash";

// Loads the completion of words[0], completes the last of `words` in `dir`
// and returns the offers, sorted, one per element.
std::vector<std::string> complete(const std::vector<std::string>& words, const std::string& dir,
                                  std::string& err) {
  // After -c and the script, bash takes the next argument as $0 and the rest from $1 on: here the
  // completion file, then the words. With "morlaxen ol" there are two words, so COMP_CWORD is 1,
  // the index of "ol". The function gets the command, the current word and the word before it, as
  // bash itself would pass them. Exit codes 3 to 6 tell which step failed: loading, finding the
  // binding, finding a function in it, or calling it.
  const std::string script =
      "source \"$0\" || exit 3\n"
      "binding=$(complete -p \"$1\") || exit 4\n"
      "[[ $binding =~ -F\\ ([^ ]+) ]] || exit 5\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
      "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
      "\"${BASH_REMATCH[1]}\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" "
      "\"${COMP_WORDS[COMP_CWORD - 1]}\" || exit 6\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::vector<std::string> args = {"-c", script,
                                   std::string(SOURCE_DIR) + "/packaging/completions/" + words[0]};
  // The program name goes in again as the first word, since above it served just to find the
  // completion file.
  args.insert(args.end(), words.begin(), words.end());
  const process_result r = run_program(bash, args, dir);
  // A failed step is not returned apart from the offers; its code, such as "rc 4" for a missing
  // binding, reaches the reader through this text.
  err = r.err + "rc " + std::to_string(r.exit_code);
  std::vector<std::string> offers;
  std::istringstream lines(r.out);
  // With no offers, printf still writes one blank line; skipping it gives an empty list.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) offers.push_back(line);
  // The order of the offers is not under test. Expected lists must be in byte order, capitals
  // before small letters.
  std::sort(offers.begin(), offers.end());
  return offers;
}

struct completion_case {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> words;   // the line, its last word the one completed
  std::vector<std::string> offers;  // sorted
};

// Lets googletest show a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& o, const completion_case& c) { return o << c.name; }

class Completion : public testing::TestWithParam<completion_case> {};

TEST_P(Completion, OffersWhatTheProgramTakesThere) {
  if (access(bash, X_OK) != 0) GTEST_SKIP() << "bash is not installed (" << bash << ")";
  const completion_case& c = GetParam();
  temp_dir dir;
  // The names matter here, not the contents. The folder "tree" is there to tell places that offer
  // folders from those that offer files.
  write_file(dir.file("old.bin"), "old");
  write_file(dir.file("new.bin"), "new");
  write_file(dir.file("update.mlx"), "");
  ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
  std::string err;
  // The text is streamed after the comparison has called complete, so err is filled by then.
  EXPECT_EQ(complete(c.words, dir.path, err), c.offers) << err;
}

// An empty last word stands for a cursor after a space. Keywords match in either case, and one
// already given is not offered again: after AUTO the list lacks it, and "de" after DEEP offers
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Programs, Completion,
    testing::Values(
        completion_case{"MorlaxenKeyword", {"morlaxen", "old.bin", "new.bin", "p", "MO"}, {"MODE"}},
        completion_case{"MorlaxenKeywordInLowerCase", {"morlaxen", "ve"}, {"VERBOSE"}},
        completion_case{
            "MorlaxenModeNumbers", {"morlaxen", "a", "b", "c", "mode", ""}, {"1", "2", "3", "4"}},
        completion_case{"MorlaxenVaryValues", {"morlaxen", "VARY", "-"}, {"-1", "-2", "-3"}},
        completion_case{"MorlaxenFileName", {"morlaxen", "ol"}, {"old.bin"}},
        completion_case{
            "MorlaxenKeywordsNotYetGivenAndFiles",
            {"morlaxen", "AUTO", "old.bin", ""},
            {"DEEP", "MODE", "VARY", "VERBOSE", "new.bin", "old.bin", "tree", "update.mlx"}},
        completion_case{"MorlaxenAGivenKeywordIsAFileName", {"morlaxen", "DEEP", "de"}, {}},
        completion_case{"QuorinKeyword", {"quorin", "update.mlx", "li"}, {"LIST"}},
        completion_case{
            "QuorinKeywords",
            {"quorin", "update.mlx", ""},
            {"CHECK", "LIST", "UPDATE", "VERBOSE", "new.bin", "old.bin", "tree", "update.mlx"}},
        completion_case{
            "QuorinFolderAfterUpdate", {"quorin", "update.mlx", "UPDATE", ""}, {"tree"}},
        completion_case{"QuorinOptions", {"quorin", "--"}, {"--help", "--version"}},
        completion_case{"QuorinFileName", {"quorin", "old.bin", "up"}, {"UPDATE", "update.mlx"}},
        completion_case{
            "TreeMakerKeyword", {"morlaxen-tree", "tree", "tree", "out", "au"}, {"AUTO"}},
        completion_case{"TreeMakerFoldersFirst",
                        {"morlaxen-tree", ""},
                        {"AUTO", "DEEP", "MODE", "VARY", "VERBOSE", "tree"}},
        completion_case{"TreeMakerFilesAfterTwoFolders",
                        {"morlaxen-tree", "tree", "MODE", "2", "tree", "up"},
                        {"update.mlx"}},
        completion_case{"TreeMakerModeNumbers",
                        {"morlaxen-tree", "tree", "tree", "out", "MODE", ""},
                        {"1", "2", "3", "4"}}),
    [](const testing::TestParamInfo<completion_case>& info) { return info.param.name; });

}  // namespace
