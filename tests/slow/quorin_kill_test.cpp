// Quorin ended by a signal at many moments of a measured run, in place and
// into another name, one file and a folder: the target always holds the old
// file or the whole new one. SIGINT, SIGTERM and SIGHUP never leave a
// temporary file; SIGKILL can leave one only in the instant between naming
// the complete file and renaming it, and then that file is complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

struct kill_form {
  const char* name;
  std::vector<std::string> args;
  std::string target;  // relative to the folder
};

TEST(QuorinKilled, TheTargetIsOldOrNewAndNoTemporaryFileStays) {
  rng r(31);
  const bytes old_data = structured_bytes(r, 6 << 20);
  const bytes new_data = edited_copy(r, old_data, 40);
  temp_dir maker;
  write_file(maker.file("old"), old_data);
  write_file(maker.file("new"), new_data);
  ASSERT_EQ(
      run_program(morlaxen_path(), {"old", "new", "patch", "MODE", "3"}, maker.path).exit_code, 0);
  const bytes patch = read_file(maker.file("patch"));

  const std::vector<kill_form> forms = {
      {"into another name", {"old", "target", "patch"}, "target"},
      {"in place", {"target", "target", "patch"}, "target"},
      {"folder", {"patch", "UPDATE", "tree"}, "tree/target"},
  };
  long cases = 0, interrupted = 0;
  for (const kill_form& form : forms) {
    auto prepare = [&](const temp_dir& dir) {
      write_file(dir.file("patch"), patch);
      write_file(dir.file("old"), old_data);
      mkdir(dir.file("tree").c_str(), 0755);
      write_file(dir.file(form.target), old_data);
    };
    temp_dir timing;
    prepare(timing);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(quorin_path(), form.args, timing.path).exit_code, 0) << form.name;
    const double full_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
      for (int step = 0; step < 12; ++step) {
        temp_dir dir;
        prepare(dir);
        const std::set<std::string> before = folder_names(dir.path);
        const std::set<std::string> tree_before = folder_names(dir.file("tree"));
        running_program p = start_program(quorin_path(), form.args, dir.path);
        std::this_thread::sleep_for(std::chrono::microseconds(long(full_us * (step + 0.5) / 12)));
        kill(p.pid, sig);
        process_result q = wait_program(p);
        const std::string why = std::string(form.name) + " signal " + std::to_string(sig) +
                                " step " + std::to_string(step);
        ++cases;
        if (q.signal == sig) ++interrupted;
        const bytes now = read_file(dir.file(form.target));
        EXPECT_TRUE(now == old_data || now == new_data) << why;
        // Once the new file has the name, the one-file forms ignore the
        // signal; the folder form tells the file before it ends by it.
        if (sig != SIGKILL && q.signal == sig && now == new_data) {
          EXPECT_EQ(std::string(form.name), "folder") << why << ": ended by the signal when done";
          EXPECT_NE(q.out.find("Updated "), std::string::npos) << why << "\n" << q.out;
        }
        std::set<std::string> after = folder_names(dir.path),
                              tree_after = folder_names(dir.file("tree"));
        if (sig == SIGKILL) {  // the instant between the link and the rename
          for (std::set<std::string>* names : {&after, &tree_after})
            for (const std::string& name : *names)
              if (name.rfind(".target.quorin-", 0) == 0) {
                const std::string in = names == &after ? "" : "tree/";
                EXPECT_EQ(read_file(dir.file(in + name)), new_data) << why;
                unlink(dir.file(in + name).c_str());
              }
          after = folder_names(dir.path);
          tree_after = folder_names(dir.file("tree"));
        }
        EXPECT_EQ(after, before) << why;
        EXPECT_EQ(tree_after, tree_before) << why;
      }
    }
  }
  std::printf("quorin kill cases run: %ld (%ld ended by the signal)\n", cases, interrupted);
  EXPECT_GT(interrupted, cases / 2);
}

}  // namespace
