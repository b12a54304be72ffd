// Running the container steps in a child process the way the run driver
// calls them (with the driver's printing and exits), on the files "old", "new" and "patch" of a
// temporary folder, with a stand-in for the coder and hooks between the steps.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "base/seams.h"
#include "files/replacement.h"
#include "morlaxen/container_steps.h"
#include "morlaxen/end_run.h"
#include "morlaxen/run_driver.h"
#include "morlaxen/run_state.h"
#include "patchfile/container.h"
#include "support/files.h"
#include "support/process.h"

inline const std::string up = "\x1b[1A\x1b[K";
inline const std::string table_head =
    " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n";

enum class stage { before_header, after_header, after_delta, after_finish };

// One run of the container steps with a stand-in for the coder.
struct entry_plan {
  int32_t mode = 5;
  int32_t type = 3;
  bytes delta;
  uint32_t blocks = 0;
  uint32_t io_size = 409600;
  std::function<void(stage)> hook;
};

// Opens, measures and loads the files "old", "new" and "patch" of the current
// folder as the run driver does before the container steps.
inline void open_like_the_driver(const entry_plan& plan) {
  run_state& run = the_run();
  run.settings.mode = coding_mode(plan.mode);
  run.settings.old_name = "old";
  run.settings.new_name = "new";
  run.settings.patch_name = "patch";
  run.old_file = std::fopen("old", "rb");
  run.new_file = std::fopen("new", "rb");
  run.patch_name = "patch";
  open_patch_file(run);
  if (!run.old_file || !run.new_file || !run.patch_file) _exit(99);
  auto load = [](FILE* f, int32_t& size, uint8_t*& buf) {
    std::fseek(f, 0, SEEK_END);
    size = int32_t(std::ftell(f));
    std::fseek(f, 0, SEEK_SET);
    buf = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
    if (std::fread(buf, 1, size_t(size), f) != size_t(size)) _exit(98);
    std::fseek(f, 0, SEEK_SET);
  };
  load(run.patch_file, run.patch_size, run.patch_buf);
  if (run.patch_size == 0) {
    std::free(run.patch_buf);
    run.patch_buf = nullptr;
  }
  load(run.old_file, run.old_size, run.old_buf);
  load(run.new_file, run.new_size, run.new_buf);
  stamp_of(fileno(run.patch_file), run.patch_stamp);
  stamp_of(fileno(run.old_file), run.old_stamp);
  stamp_of(fileno(run.new_file), run.new_stamp);
  run.patch_target = replacement_target("patch");
  run.io_buffer = static_cast<uint8_t*>(std::malloc(plan.io_size));
  run.io_buffer_size = plan.io_size;
}

[[noreturn]] inline void run_steps(const entry_plan& plan) {
  auto hook = [&plan](stage s) {
    if (plan.hook) plan.hook(s);
  };
  open_like_the_driver(plan);
  run_state& run = the_run();
  hook(stage::before_header);
  if (run.patch_size == 0)
    run_create_patch_file(run);
  else
    run_check_patch_file(run);
  hook(stage::after_header);
  run_begin_entry(run);
  if (!plan.delta.empty()) seam_fwrite(plan.delta.data(), 1, plan.delta.size(), run.patch_file);
  run.entry.patchsize = 20 + int32_t(plan.delta.size());
  run.entry.blocks = plan.blocks;
  run.entry.type = plan.type;
  hook(stage::after_delta);
  run_finish_entry(run);
  hook(stage::after_finish);
  run_final_check(run);
  run_print_summary(run);
  commit_patch_file(run);
  end_run("Finished.", rc_ok, false);
}

// A folder with the three files; `patch` absent when not given.
struct run_folder {
  temp_dir dir;
  run_folder(const std::string& old_data, const std::string& new_data, std::optional<bytes> patch) {
    write_file(dir.file("old"), old_data);
    write_file(dir.file("new"), new_data);
    if (patch) write_file(dir.file("patch"), *patch);
  }
  process_result run(const entry_plan& plan) const {
    return run_in_child([&] {
      if (chdir(dir.path.c_str()) != 0) _exit(97);
      run_steps(plan);
    });
  }
  bytes patch() const { return read_file(dir.file("patch")); }
  bool patch_exists() const { return file_exists(dir.file("patch")); }
};

// A run of MODE `type` whose coder writes `delta` as `blocks` commands.
inline entry_plan plan_for(int32_t type, bytes delta = {}, uint32_t blocks = 0) {
  entry_plan p;
  p.mode = type;
  p.type = type;
  p.delta = std::move(delta);
  p.blocks = blocks;
  return p;
}
