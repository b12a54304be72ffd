// The frames of a tree patch are made on several threads at once, as many
// as a memory budget lets through: the bytes must not depend on how many
// threads there are nor on how much the budget allows. The budget rests on
// an estimate of each compressor's context, which must not fall short.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/compression.h"
#include "tree/tree_make.h"
#include "tree/tree_patch.h"

namespace fs = std::filesystem;

namespace {

// Words, which pack as source code does.
bytes text(rng& r, size_t size) {
  static const char* const words[] = {"function", "return", "const", "this", "node",  "value",
                                      "context",  "length", "push",  "(",    ")",     "{",
                                      "}",        ";",      "\n",    "  ",   "index", "match"};
  std::string t;
  while (t.size() < size) {
    t += words[r.below(sizeof words / sizeof *words)];
    t += ' ';
  }
  return to_bytes(t);
}

// A release of bundles (over the 256 KiB where level 19 takes its large
// settings), some sharing their new content, with small edited files, files
// that change by a byte, a removed file whose content moved and an added one.
void make_bundle_pair(const std::string& o, const std::string& n) {
  rng r(23);
  for (const std::string& root : {o, n})
    for (const char* folder : {"/dist", "/lib", "/locale"}) fs::create_directories(root + folder);
  const bytes core = text(r, 160000);
  const bytes core_new = edited_copy(r, core, 40);
  write_file(o + "/dist/core.js", core);
  write_file(n + "/dist/core.js", core_new);
  write_file(o + "/dist/core.min.js", edited_copy(r, core, 200));
  write_file(n + "/dist/core.min.js", edited_copy(r, core_new, 200));
  const bytes plugin = text(r, 90000);
  write_file(o + "/dist/plugin.js", plugin);
  bytes moved = edited_copy(r, plugin, 30);
  moved.insert(moved.end(), core_new.begin(), core_new.begin() + 40000);
  write_file(n + "/lib/plugin.js", moved);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "/locale/" + std::to_string(i) + ".json";
    const bytes messages = text(r, 5000 + 1000 * size_t(i));
    bytes changed = messages;
    changed[changed.size() / 2] ^= 1;
    write_file(o + name, messages);
    write_file(n + name, i % 3 ? changed : edited_copy(r, messages, 5));
  }
  write_file(n + "/dist/extra.js", edited_copy(r, core_new, 1000));
}

struct made {
  bytes file;
  size_t frames = 0;
  size_t entries = 0;
};

made make_with(const std::string& o, const std::string& n, int threads, size_t budget,
               coding_mode mode = mode_1) {
  make_settings set;
  set.mode = mode;
  set.threads = threads;
  set.frame_memory = budget;
  make_result r = make_tree_patch(o.c_str(), n.c_str(), set);
  EXPECT_EQ(r.status, make_status::ok) << r.path;
  made m;
  EXPECT_TRUE(encode_tree_patch(r.patch, m.file));
  m.frames = frame_count(r.patch);
  m.entries = r.entries;
  return m;
}

struct bundle_fixture : ::testing::Test {
  temp_dir tmp;
  std::string old_root = tmp.file("old"), new_root = tmp.file("new");
  void SetUp() override { make_bundle_pair(old_root, new_root); }
};

struct schedule {
  const char* name;
  int threads;
  size_t budget;
};

struct frame_schedule : bundle_fixture, ::testing::WithParamInterface<schedule> {};

// One thread making every frame itself in the order the coder needs them is
// the plain counterpart of the others.
TEST_P(frame_schedule, gives_the_bytes_of_one_thread) {
  const made plain = make_with(old_root, new_root, 1, 0);
  EXPECT_GT(plain.frames, 0u);
  EXPECT_GT(plain.entries, 0u);
  for (int run = 0; run < 2; ++run) {
    const made m = make_with(old_root, new_root, GetParam().threads, GetParam().budget);
    EXPECT_EQ(m.file, plain.file) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    tree_frame_budget, frame_schedule,
    ::testing::Values(schedule{"TwoThreads", 2, 0}, schedule{"EightThreads", 8, 0},
                      schedule{"EightThreadsOneFrameAtATime", 8, 1},
                      schedule{"EightThreadsTwoSmallFrames", 8, size_t(24) << 20},
                      schedule{"SixteenThreadsNoBound", 16, SIZE_MAX / 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(bundle_fixture, auto_gives_the_bytes_of_one_thread_on_many) {
  EXPECT_EQ(make_with(old_root, new_root, 8, 1, mode_auto).file,
            make_with(old_root, new_root, 1, 0, mode_auto).file);
}

// The program, on whatever cores it is given, writes the library's bytes,
// and the patch rebuilds the new tree.
TEST_F(bundle_fixture, the_program_on_one_core_and_on_all_writes_the_same_file) {
  const std::string one = tmp.file("one.mlt"), all = tmp.file("all.mlt");
  process_result a = run_program(
      "/usr/bin/taskset", {"-c", "0", morlaxen_tree_path(), old_root, new_root, one}, tmp.path);
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  process_result b = run_program(morlaxen_tree_path(), {old_root, new_root, all}, tmp.path);
  ASSERT_EQ(b.exit_code, 0) << b.out << b.err;
  EXPECT_EQ(read_file(one), read_file(all));
  EXPECT_EQ(read_file(all), make_with(old_root, new_root, 3, 0).file);
  const std::string app = tmp.file("app");
  copy_tree(old_root, app);
  process_result u = run_program(quorin_path(), {all, "UPDATE", app}, tmp.path);
  ASSERT_EQ(u.exit_code, 0) << u.out << u.err;
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
}

struct context_case {
  const char* name;
  size_t prefix;
  size_t size;
};

struct context_estimate : ::testing::TestWithParam<context_case> {};

// Zeros compress at once at any level, while the context takes what the
// sizes ask for.
TEST_P(context_estimate, is_not_below_what_the_context_takes) {
  const bytes prefix(GetParam().prefix, 0), data(GetParam().size, 0);
  bytes frame, back;
  size_t taken = 0;
  ASSERT_TRUE(zstd_compress_prefixed(prefix.data(), prefix.size(), data.data(), data.size(), frame,
                                     &taken));
  EXPECT_GT(taken, 0u);
  EXPECT_GE(prefixed_context_size(prefix.size(), data.size()), taken);
  // Not far above either, or the budget would run fewer frames than it could.
  EXPECT_LE(prefixed_context_size(prefix.size(), data.size()), taken * 2 + (size_t(4) << 20));
  ASSERT_EQ(zstd_decompress_prefixed(prefix.data(), prefix.size(), frame.data(), frame.size(),
                                     data.size(), back),
            unpack_status::ok);
  EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(
    tree_frame_budget, context_estimate,
    ::testing::Values(context_case{"Tiny", 0, 1000}, context_case{"SmallInput", 100000, 100000},
                      context_case{"JustAboveSmall", 200000, 100000},
                      context_case{"AMegabyte", 600000, 500000},
                      context_case{"ElevenMegabytes", 6000000, 5000000},
                      context_case{"DictionaryOfThirtyMegabytes", 30000000, 3000000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
