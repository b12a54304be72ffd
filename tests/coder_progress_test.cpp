// The percentages of a pass against the plain definition: at the start of
// every command and at every position a literal run steps to, the value
// new_pos * 100 / new_size, reported where it differs from the one before,
// with the checkpoint at the start of a command and none inside a run. The
// coder divides only where the value changes and steps over the stretches
// its finder knows to hold no copy; the reports must be the very same.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "morlaxen/settings.h"
#include "support/finder_inputs.h"

namespace {

struct report {
  long percent;
  int32_t at_new_pos;  // -1: inside a literal run
  bool operator==(const report&) const = default;
};

struct recording {
  std::vector<report> reports;
  std::vector<std::pair<int32_t, int32_t>> commands;  // start, literal bytes (0: a copy)
};

void record_report(void* context, long percent, const coder_checkpoint* at) {
  static_cast<recording*>(context)->reports.push_back({percent, at ? at->new_pos : -1});
}

void record_command(void* context, const char* line) {
  long start = 0, count = 0;
  char kind[8] = {};
  if (std::sscanf(line, "%ld %7[a-z]: %ld", &start, kind, &count) != 3) return;
  static_cast<recording*>(context)->commands.emplace_back(
      int32_t(start), std::string(kind) == "data" ? int32_t(count) : 0);
}

recording run(const coder_variant& v, pass_input in, bool trace, int32_t min_block) {
  recording r;
  in.trace = trace;
  coding_pass pass;
  pass.min_block = min_block;
  coder_result result;
  coder_hooks hooks;
  hooks.context = &r;
  hooks.on_progress = record_report;
  hooks.on_trace = record_command;
  code_stream(v, in, pass, result, nullptr, hooks);
  return r;
}

// The reports of the byte-by-byte walk, from the commands of the same pass
// (the trace run gives them) and the plain division at every position.
std::vector<report> plain_reports(const pass_input& in, const recording& traced) {
  std::vector<report> out;
  long shown = 200;
  auto visit = [&](int32_t new_pos, int32_t at_new_pos) {
    const long p = long(int64_t(new_pos) * 100 / in.new_size);
    if (p != shown) out.push_back({p, at_new_pos});
    shown = p;
  };
  for (const auto& [start, literal] : traced.commands) {
    visit(start, start);
    for (int32_t k = 1; k <= literal; ++k) visit(start + k, -1);
  }
  return out;
}

void expect_plain_reports(int32_t mode, const bytes& old_file, const bytes& new_file,
                          int32_t min_block) {
  const pass_input in = inputs(old_file, new_file);
  const coder_variant v = variant_of(coding_mode(mode));
  const recording traced = run(v, in, true, min_block);
  const recording shown = run(v, in, false, min_block);
  ASSERT_TRUE(traced.reports.empty());
  const std::vector<report> expected = plain_reports(in, traced);
  ASSERT_EQ(shown.reports.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(shown.reports[i], expected[i])
        << "report " << i << ": " << shown.reports[i].percent << "% at "
        << shown.reports[i].at_new_pos << ", plain " << expected[i].percent << "% at "
        << expected[i].at_new_pos;
}

TEST(CoderProgress, EveryModeReportsAsThePlainWalkOnEverySmallSize) {
  std::mt19937 rng(5);
  const bytes old_file = make_data(data_kind::text, 3000, rng);
  for (int32_t size = 1; size <= 300; ++size) {
    // Half copies from the old file, half fresh bytes: runs and copies of
    // every length meet the percentage steps of every size below 100 and
    // above.
    bytes new_file = edit_data(bytes(old_file.begin() + size, old_file.begin() + 2 * size), 7, rng);
    new_file.resize(size_t(size), 0x41);
    for (coding_mode mode : {mode_1, mode_2, mode_3, mode_4, mode_quick}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " size " + std::to_string(size));
      expect_plain_reports(mode, old_file, new_file, 10);
    }
  }
}

// Long literal runs, where quick mode steps over what its window knows, and
// copies between them, at a few min_block values.
TEST(CoderProgress, LongRunsAndCopiesReportAsThePlainWalk) {
  std::mt19937 rng(8);
  struct kind_case {
    data_kind kind;
    int32_t size;
    int32_t spacing;
  } kinds[] = {{data_kind::random, 20011, 3000},
               {data_kind::executable, 30000, 200},
               {data_kind::text, 40000, 500},
               {data_kind::runs, 9973, 100},
               {data_kind::repeats, 12345, 400}};
  for (const kind_case& k : kinds) {
    const bytes old_file = make_data(k.kind, k.size, rng);
    bytes new_file = edit_data(old_file, k.spacing, rng);
    // A stretch no window holds, as in a rebuilt binary.
    const bytes fresh = make_data(data_kind::random, k.size / 3, rng);
    new_file.insert(new_file.begin() + long(new_file.size() / 2), fresh.begin(), fresh.end());
    for (int32_t min_block : {7, 10, 13}) {
      for (coding_mode mode : {mode_3, mode_quick}) {
        SCOPED_TRACE("kind " + std::to_string(int(k.kind)) + " mode " + std::to_string(mode) +
                     " min_block " + std::to_string(min_block));
        expect_plain_reports(mode, old_file, new_file, min_block);
      }
    }
  }
}

}  // namespace
