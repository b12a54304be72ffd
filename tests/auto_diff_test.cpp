// The parallel AUTO optimizer against the sequential one, which is the
// reference: whole runs on generated pairs of every kind, fresh and
// appending, every AUTO form, must give the same standard output bytes, the
// same return code and the same patch file. The optimizer is picked the way
// the program picks it, by the cores the process may use: one core gives the
// sequential optimizer, more the parallel one with that many workers. The
// parallel optimizer keeps each pass's bytes in memory; with a limit of one
// byte on them every kept pass is coded a second time, which must give the
// same bytes too.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "morlaxen/auto_parallel.h"
#include "morlaxen/run_driver.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

// The cores this test process may use, in ascending order.
std::vector<int> my_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

struct run_outcome {
  process_result console;
  bytes patch;
};

// A whole run in a child restricted to the first `core_count` cores, in a
// copy of `dir`'s patch file state (`before`, empty: none); with `recoded`
// the passes may keep no bytes in memory.
run_outcome run_on(const temp_dir& dir, const std::vector<std::string>& args, const bytes& before,
                   size_t core_count, bool recoded = false) {
  if (before.empty())
    unlink(dir.file("patch").c_str());
  else
    write_file(dir.file("patch"), before);
  const std::vector<int> cores = my_cores();
  run_outcome o;
  o.console = run_in_child([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < core_count && i < cores.size(); ++i) CPU_SET(cores[i], &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(96);
    if (chdir(dir.path.c_str()) != 0) _exit(97);
    if (recoded) kept_stream_limit() = 1;
    std::vector<std::string> store = {"morlaxen"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    run_morlaxen(int(store.size()), argv.data());
  });
  o.patch = file_exists(dir.file("patch")) ? read_file(dir.file("patch")) : bytes{};
  return o;
}

struct pair_kind {
  const char* name;
  bytes old_data, new_data;
};

// Text with repeated words and lines, as in sources and scripts.
bytes text_bytes(rng& r, size_t n) {
  static const char* const words[] = {"function", " return", " const", " value", "(x)", " {\n",
                                      "}\n",      " if",     " else",  " 0x7F",  ";\n", "  "};
  bytes b;
  while (b.size() < n) {
    const std::string w = words[r.below(12)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

std::vector<pair_kind> pair_kinds() {
  std::vector<pair_kind> kinds;
  rng r(41);
  const bytes code = structured_bytes(r, 150000);
  kinds.push_back({"structured, edited", code, edited_copy(r, code, 30)});
  const bytes text = text_bytes(r, 120000);
  kinds.push_back({"text, edited", text, edited_copy(r, text, 25)});
  const bytes noise = random_bytes(r, 60000);
  kinds.push_back({"random, edited", noise, edited_copy(r, noise, 8)});
  kinds.push_back({"unrelated", random_bytes(r, 20000), random_bytes(r, 30000)});
  kinds.push_back({"identical", code, code});
  kinds.push_back({"empty new file", code, {}});
  kinds.push_back({"empty old file", {}, text});
  bytes runs(100000, 0);
  for (size_t i = 0; i < runs.size(); i += 1 + r.below(3000)) runs[i] = uint8_t(r.next());
  kinds.push_back({"runs of one byte", runs, edited_copy(r, runs, 12)});
  // The new file a little shorter than the old one: every copy, but the
  // VARY values still differ in what they keep.
  kinds.push_back({"prefix", code, bytes(code.begin(), code.begin() + 90000)});
  return kinds;
}

// A form of the AUTO keywords, and its name in the table.
struct auto_form {
  std::vector<std::string> keywords;
  const char* label;
};

void PrintTo(const auto_form& f, std::ostream* out) {
  const char* gap = "";
  for (const std::string& k : f.keywords) {
    *out << gap << k;
    gap = " ";
  }
}

// One test a form, so that the four run side by side.
class ParallelRunsEqualTheSequentialRun : public testing::TestWithParam<auto_form> {};

// Every pair kind, fresh and appending, with one form of the AUTO keywords.
TEST_P(ParallelRunsEqualTheSequentialRun, With) {
  const std::vector<std::string>& form = GetParam().keywords;
  const std::vector<int> cores = my_cores();
  std::vector<size_t> parallel_counts;
  for (size_t n : {size_t(2), size_t(3), cores.size()})
    if (n >= 2 && n <= cores.size() && (parallel_counts.empty() || parallel_counts.back() != n))
      parallel_counts.push_back(n);
  if (parallel_counts.empty()) GTEST_SKIP() << "one core only: the parallel optimizer never runs";

  for (const pair_kind& k : pair_kinds()) {
    temp_dir dir;
    write_file(dir.file("old"), k.old_data);
    write_file(dir.file("new"), k.new_data);
    // An existing patch file with an entry for another pair, whose bytes
    // MODE 1, 2 and 4 may copy from.
    bytes other_old = k.new_data;
    other_old.push_back('!');  // never the old file, whose entry would be refused
    write_file(dir.file("other_old"), other_old);
    write_file(dir.file("other_new"), k.old_data);
    ASSERT_EQ(
        run_on(dir, {"other_old", "other_new", "patch", "MODE", "1"}, {}, 1).console.exit_code, 0);
    const bytes existing = read_file(dir.file("patch"));
    for (const bytes& before : {bytes{}, existing}) {
      std::vector<std::string> args = {"old", "new", "patch"};
      args.insert(args.end(), form.begin(), form.end());
      std::string what = std::string(k.name) + (before.empty() ? ", fresh," : ", appending,");
      for (const std::string& a : form) what += " " + a;
      SCOPED_TRACE(what);
      const run_outcome reference = run_on(dir, args, before, 1);
      ASSERT_EQ(reference.console.exit_code, 0) << reference.console.out;
      for (size_t n : parallel_counts) {
        for (bool recoded : {false, true}) {
          const run_outcome parallel = run_on(dir, args, before, n, recoded);
          const char* how = recoded ? " cores, coded again" : " cores";
          EXPECT_EQ(parallel.console.exit_code, 0) << n << how;
          EXPECT_EQ(parallel.console.out, reference.console.out) << n << how;
          EXPECT_TRUE(parallel.patch == reference.patch) << n << how;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AutoDiff, ParallelRunsEqualTheSequentialRun,
                         testing::Values(auto_form{{"AUTO"}, "Auto"},
                                         auto_form{{"AUTO", "VERBOSE"}, "AutoVerbose"},
                                         auto_form{{"AUTO", "DEEP"}, "AutoDeep"},
                                         auto_form{{"AUTO", "DEEP", "VERBOSE"}, "AutoDeepVerbose"}),
                         [](const testing::TestParamInfo<auto_form>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
