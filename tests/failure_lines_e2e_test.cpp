// End-to-end runs of the built programs for what they tell on standard
// error: every failure of Morlaxen as one line in Quorin's form with the
// system's reason, one line per ignored argument (with the keyword it is a
// slip of), and Quorin's answer to the usual help and version options. The
// console bytes and return codes are those the programs always had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "morlaxen/texts.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

using args = std::vector<std::string>;

// An old and a new file that quick mode codes into a patch of some 20 KB.
void write_pair(const temp_dir& dir) {
  rng r(26);
  const bytes old_data = structured_bytes(r, 30000);
  write_file(dir.file("old"), old_data);
  write_file(dir.file("new"), random_bytes(r, 20000));
}

struct failure_case {
  const char* name;
  std::function<void(const temp_dir&)> setup;  // after the pair is written
  args line;
  long file_size;  // RLIMIT_FSIZE; -1: none
  int rc;
  std::string out;  // the whole of standard output, or its end when out_is_end
  bool out_is_end;
  std::string err;
};

std::ostream& operator<<(std::ostream& o, const failure_case& c) { return o << c.name; }

void nothing(const temp_dir&) {}

const std::string refused_usage = std::string(usage_text) + "\n";

std::vector<failure_case> failure_cases() {
  return {
      {"MissingOldFile",
       nothing,
       {"missing.js", "new", "p"},
       -1,
       10,
       "\nError while opening missing.js.\n\n",
       false,
       "morlaxen: Error while opening missing.js: No such file or directory\n"},
      {"NewFileIsAFolder",
       [](const temp_dir& d) { mkdir(d.file("dir").c_str(), 0755); },
       {"old", "dir", "p"},
       -1,
       10,
       "\nError while opening dir.\n\n",
       false,
       "morlaxen: Error while opening dir: Is a directory\n"},
      {"PatchFileInAMissingFolder",
       nothing,
       {"old", "new", "no/p"},
       -1,
       10,
       "\nError while opening no/p.\n\n",
       false,
       "morlaxen: Error while opening no/p: No such file or directory\n"},
      {"PatchFileIsAFolder",
       [](const temp_dir& d) { mkdir(d.file("sub").c_str(), 0755); },
       {"old", "new", "sub"},
       -1,
       10,
       "\nError while opening sub.\n\n",
       false,
       "morlaxen: Error while opening sub: Is a directory\n"},
      {"NotAPatchFile",
       [](const temp_dir& d) { write_file(d.file("p"), "no patch file\n"); },
       {"old", "new", "p"},
       -1,
       15,
       "File p is not a Morlaxen patchfile.\n",
       true,
       "morlaxen: File p is not a Morlaxen patchfile\n"},
      {"SecondEntryForTheSameOldFile",
       [](const temp_dir& d) {
         ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "p"}, d.path).exit_code, 0);
       },
       {"old", "new", "p"},
       -1,
       5,
       "Patches for old already in p.\n",
       true,
       "morlaxen: Patches for old already in p\n"},
      {"ModeOutOfRange",
       nothing,
       {"old", "new", "p", "MODE", "9"},
       -1,
       5,
       "Mode 9 not available: use 1 to 4.\n" + refused_usage,
       false,
       "morlaxen: Mode 9 not available: use 1 to 4\n"},
      {"MissingArguments",
       nothing,
       {"old"},
       -1,
       5,
       "Required arguments missing.\nType Morlaxen ? for help.\n" + refused_usage,
       false,
       "morlaxen: Required arguments missing\n"},
      // Morlaxen's command line has no options: --help is a file name.
      {"HelpOptionIsAName",
       nothing,
       {"--help"},
       -1,
       5,
       "Required arguments missing.\nType Morlaxen ? for help.\n" + refused_usage,
       false,
       "morlaxen: Required arguments missing\n"},
      {"FileSizeLimit",
       nothing,
       {"old", "new", "p"},
       4096,
       15,
       "\nError while closing p.\n\nFile p deleted.\n",
       true,
       // The write that failed came before the close, and the stream kept
       // only that it failed, not why.
       "morlaxen: Error while closing p\n"},
  };
}

class MorlaxenFailure : public testing::TestWithParam<failure_case> {};

TEST_P(MorlaxenFailure, IsAlsoOneLineOnStandardError) {
  const failure_case& c = GetParam();
  temp_dir dir;
  write_pair(dir);
  c.setup(dir);
  run_limits limits;
  limits.file_size = c.file_size;
  const process_result r = run_program(morlaxen_path(), c.line, dir.path, limits);
  EXPECT_EQ(r.exit_code, c.rc);
  if (c.out_is_end)
    EXPECT_TRUE(r.out.size() >= c.out.size() &&
                r.out.compare(r.out.size() - c.out.size(), c.out.size(), c.out) == 0)
        << r.out;
  else
    EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, MorlaxenFailure, testing::ValuesIn(failure_cases()),
                         [](const testing::TestParamInfo<failure_case>& info) {
                           return info.param.name;
                         });

// A run with arguments left over does what the run without them does, byte
// for byte, and names each of them on standard error.
struct ignored_case {
  const char* name;
  args keywords;  // after "old new p"
  args leftover;  // inserted after the keywords
  std::string err;
};

std::ostream& operator<<(std::ostream& o, const ignored_case& c) { return o << c.name; }

class IgnoredArguments : public testing::TestWithParam<ignored_case> {};

TEST_P(IgnoredArguments, AreNamedOnStandardErrorAndChangeNothing) {
  const ignored_case& c = GetParam();
  temp_dir plain, extra;
  write_pair(plain);
  write_pair(extra);
  args line = {"old", "new", "p"};
  line.insert(line.end(), c.keywords.begin(), c.keywords.end());
  const process_result want = run_program(morlaxen_path(), line, plain.path);
  line.insert(line.end(), c.leftover.begin(), c.leftover.end());
  const process_result got = run_program(morlaxen_path(), line, extra.path);
  EXPECT_EQ(got.exit_code, want.exit_code);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(read_file(extra.file("p")), read_file(plain.file("p")));
  EXPECT_EQ(want.err, "");
  EXPECT_EQ(got.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredArguments,
    testing::Values(
        ignored_case{"None", {"MODE", "2"}, {}, ""},
        ignored_case{
            "MisspeltMode",
            {},
            {"MOED", "1"},
            "morlaxen: ignoring \"MOED\" (did you mean MODE?)\nmorlaxen: ignoring \"1\"\n"},
        ignored_case{"SecondMode",
                     {"MODE", "1"},
                     {"MODE", "2"},
                     "morlaxen: ignoring \"MODE\" (MODE was given already)\n"
                     "morlaxen: ignoring \"2\"\n"},
        ignored_case{"VerboseCutShort",
                     {},
                     {"verb"},
                     "morlaxen: ignoring \"verb\" (did you mean VERBOSE?)\n"},
        ignored_case{"AutoWithSwappedLetters",
                     {"MODE", "3"},
                     {"AUOT"},
                     "morlaxen: ignoring \"AUOT\" (did you mean AUTO?)\n"},
        ignored_case{
            "DeepMistyped", {}, {"DEEEP"}, "morlaxen: ignoring \"DEEEP\" (did you mean DEEP?)\n"},
        ignored_case{"NoKeywordNear",
                     {"VARY", "1"},
                     {"extra", "other"},
                     "morlaxen: ignoring \"extra\"\nmorlaxen: ignoring \"other\"\n"}),
    [](const testing::TestParamInfo<ignored_case>& info) { return info.param.name; });

// Quorin answers the usual options as it answers "?", wherever they stand.
class QuorinHelpOption : public testing::TestWithParam<args> {};

TEST_P(QuorinHelpOption, AnswersAsTheQuestionMark) {
  temp_dir dir;
  const process_result want = run_program(quorin_path(), {"?"}, dir.path);
  ASSERT_EQ(want.exit_code, 0);
  const process_result got = run_program(quorin_path(), GetParam(), dir.path);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(folder_names(dir.path), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Options, QuorinHelpOption,
                         testing::Values(args{"--help"}, args{"-h"}, args{"--version"}, args{"-V"},
                                         args{"p", "LIST", "--help"}, args{"a", "b", "c", "-V"}));

}  // namespace
