// The ways a run can end early, on the built binaries: a file system that
// fills up at any byte, interrupts at any moment, and concurrent runs on one
// patch file. Whatever happens, a patch file is either complete and rebuilds
// every new file, or gone (this run created it), or exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

struct pair_files {
  std::string old_name, new_name;
  bytes new_data;
};

// Every entry of the patch file rebuilds its new file through quorin.
void expect_rebuilds(const temp_dir& dir, const std::vector<pair_files>& pairs,
                     const std::string& why) {
  process_result list = run_program(quorin_path(), {"patch", "LIST"}, dir.path);
  ASSERT_EQ(list.exit_code, 0) << why << "\n" << list.out;
  for (const pair_files& p : pairs) {
    unlink(dir.file("rebuilt").c_str());
    process_result r = run_program(quorin_path(), {p.old_name, "rebuilt", "patch"}, dir.path);
    ASSERT_EQ(r.exit_code, 0) << why << " " << p.old_name << "\n" << r.out;
    ASSERT_EQ(read_file(dir.file("rebuilt")), p.new_data) << why << " " << p.old_name;
  }
}

std::vector<pair_files> make_pairs(const temp_dir& dir, int count, size_t size, uint64_t seed) {
  std::vector<pair_files> pairs;
  for (int i = 0; i < count; ++i) {
    rng r(seed + uint64_t(i));
    bytes old_data = structured_bytes(r, size);
    bytes new_data = edited_copy(r, old_data, 6);
    pair_files p{"old" + std::to_string(i), "new" + std::to_string(i), new_data};
    write_file(dir.file(p.old_name), old_data);
    write_file(dir.file(p.new_name), new_data);
    pairs.push_back(p);
  }
  return pairs;
}

std::vector<std::string> mode_args(const std::string& mode) {
  if (mode == "quick") return {};
  if (mode == "AUTO") return {"AUTO"};
  return {"MODE", mode};
}

// Every size up to the headers and around the end, and a few hundred
// between: enough to end a run in each of its writes.
std::vector<long> cut_points(long finished) {
  std::vector<long> cuts;
  const long stride = finished / 300 + 1;
  for (long limit = 0; limit <= finished + 1; ++limit)
    if (limit < 80 || limit > finished - 40 || limit % stride == 0) cuts.push_back(limit);
  return cuts;
}

TEST(FullDisk, EveryCutLeavesAValidOrUntouchedPatchFile) {
  long cases = 0;
  for (bool append : {false, true}) {
    for (const std::string mode : {"quick", "1", "AUTO"}) {
      temp_dir dir;
      std::vector<pair_files> pairs = make_pairs(dir, 3, 2500, 7);
      // Two entries first when appending; the third pair is this run's.
      std::vector<pair_files> before(pairs.begin(), pairs.begin() + (append ? 2 : 0));
      for (const pair_files& p : before) {
        std::vector<std::string> args = {p.old_name, p.new_name, "patch"};
        ASSERT_EQ(run_program(morlaxen_path(), args, dir.path).exit_code, 0);
      }
      const bytes original = append ? read_file(dir.file("patch")) : bytes{};
      const pair_files& mine = pairs[2];
      std::vector<std::string> args = {mine.old_name, mine.new_name, "patch"};
      for (const std::string& a : mode_args(mode)) args.push_back(a);

      ASSERT_EQ(run_program(morlaxen_path(), args, dir.path).exit_code, 0);
      const long finished = long(read_file(dir.file("patch")).size());

      for (long limit : cut_points(finished)) {
        if (append)
          write_file(dir.file("patch"), original);
        else
          unlink(dir.file("patch").c_str());
        process_result r = run_program(morlaxen_path(), args, dir.path, {limit});
        const std::string why = (append ? "append " : "create ") + mode + " limit " +
                                std::to_string(limit) + "\n" + r.out;
        ++cases;
        if (r.exit_code == 0) {
          std::vector<pair_files> all = before;
          all.push_back(mine);
          expect_rebuilds(dir, all, why);
        } else {
          ASSERT_EQ(r.exit_code, 15) << why;
          if (append)
            ASSERT_EQ(read_file(dir.file("patch")), original) << why;
          else
            ASSERT_TRUE(!file_exists(dir.file("patch")) || read_file(dir.file("patch")).empty())
                << why;
        }
      }
    }
  }
  std::printf("full-disk cases run: %ld\n", cases);
}

// The moments are fractions of the time an uninterrupted run takes here, so
// that most signals land while the patch file is being written.
TEST(Interrupts, EverySignalAtEveryMomentIsSafe) {
  long cases = 0, broken = 0, finished = 0;
  const std::vector<std::string> args = {"old1", "new1", "patch", "AUTO", "DEEP"};
  for (bool append : {false, true}) {
    temp_dir timing_dir;
    make_pairs(timing_dir, 2, 6 << 20, 11);
    if (append) run_program(morlaxen_path(), {"old0", "new0", "patch"}, timing_dir.path);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(morlaxen_path(), args, timing_dir.path).exit_code, 0);
    const double full_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      for (double fraction : {0.03, 0.25, 0.5, 0.75, 0.95}) {
        temp_dir dir;
        std::vector<pair_files> pairs = make_pairs(dir, 2, 6 << 20, 11);
        std::vector<pair_files> before;
        if (append) {
          ASSERT_EQ(run_program(morlaxen_path(), {"old0", "new0", "patch"}, dir.path).exit_code, 0);
          before.push_back(pairs[0]);
        }
        const bytes original = append ? read_file(dir.file("patch")) : bytes{};
        running_program p = start_program(morlaxen_path(), args, dir.path);
        std::this_thread::sleep_for(std::chrono::microseconds(long(full_ms * fraction * 1000)));
        kill(p.pid, sig);
        process_result r = wait_program(p);
        const std::string why = "signal " + std::to_string(sig) + " at " +
                                std::to_string(fraction) + " of " + std::to_string(full_ms) +
                                " ms\n" + r.out;
        ++cases;
        if (r.exit_code == 0) {  // finished before the signal came
          ++finished;
          before.push_back(pairs[1]);
          expect_rebuilds(dir, before, why);
          continue;
        }
        ASSERT_EQ(r.signal, sig) << why;
        // Standard output is a pipe here: what the run printed last may be
        // lost with the process, so the file alone tells what happened.
        if (r.out.find("*** Break\n") != std::string::npos) ++broken;
        const bytes now = file_exists(dir.file("patch")) ? read_file(dir.file("patch")) : bytes{};
        if (append ? now == original : now.empty()) continue;
        // Once the new version has the name, a signal is ignored and the
        // run ends as a success: it never ends by the signal with it.
        ADD_FAILURE() << why << ": ended by the signal with the new patch file in place";
      }
    }
  }
  std::printf(
      "interrupt cases run: %ld (%ld broken in the writing phase, %ld finished as a success)\n",
      cases, broken, finished);
  EXPECT_GT(broken, 0);
}

TEST(Concurrency, EightRunsOnOnePatchFileAllLand) {
  temp_dir dir;
  std::vector<pair_files> pairs = make_pairs(dir, 8, 200000, 23);
  std::vector<running_program> runs;
  for (const pair_files& p : pairs)
    runs.push_back(
        start_program(morlaxen_path(), {p.old_name, p.new_name, "patch", "MODE", "1"}, dir.path));
  for (running_program& p : runs) {
    process_result r = wait_program(p);
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
  process_result list = run_program(quorin_path(), {"patch", "LIST"}, dir.path);
  EXPECT_NE(list.out.find("contains patches for 8 files."), std::string::npos) << list.out;
  expect_rebuilds(dir, pairs, "eight concurrent runs");
}

}  // namespace
