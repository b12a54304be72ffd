#include "cli/run_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/auto_optimize.h"
#include "cli/coder_console.h"
#include "cli/command_line.h"
#include "cli/fatal_exit.h"
#include "cli/interrupt.h"
#include "cli/version_info.h"
#include "coder/coder.h"
#include "match/index.h"
#include "patchfile/container.h"
#include "patchfile/file_identity.h"
#include "patchfile/file_lock.h"
#include "run_state/run_state.h"
#include "run_state/seams.h"

static void open_input(FILE*& stream, const char* name) {
  stream = std::fopen(name, "rb");
  if (!stream) {
    std::printf("\nError while opening %s.\n\n", name);
    fatal_exit(nullptr, rc_open, false);
  }
}

// Size by seeking to the end; the stream is left at the end.
static long end_position(FILE* stream) {
  if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
  return std::ftell(stream);
}

// The sizes are signed 32-bit throughout the patch file format, so a file of
// 2 GiB or more cannot be described and is refused before anything is loaded.
static int32_t measure(FILE* stream, const char* name) {
  long size = end_position(stream);
  std::fseek(stream, 0, SEEK_SET);
  if (size < 0) {
    std::printf(" Error while reading %s\n", name);
    fatal_exit(nullptr, rc_failed, false);
  }
  if (size > INT32_MAX) {
    std::printf("File %s is too large.\n", name);
    fatal_exit(nullptr, rc_failed, false);
  }
  return int32_t(size);
}

// A buffer one byte longer than the file; the extra byte is zero, since the
// two-byte key of a file's last position reads it.
static uint8_t* allocate_buffer(int32_t size) {
  uint8_t* buf = static_cast<uint8_t*>(seam_malloc(size_t(size) + 1));
  if (!buf) fatal_exit("Not enough memory", rc_failed, false);
  buf[size] = 0;
  return buf;
}

static void load(FILE* stream, uint8_t* buf, int32_t size, const char* name) {
  if (std::fread(buf, 1, size_t(size), stream) < size_t(size)) {
    std::printf(" Error while reading %s\n", name);
    fatal_exit(nullptr, rc_failed, false);
  }
}

void allocate_io_buffer(run_state& run) {
  uint32_t size = 819200;
  while (!run.io_buffer && size >= 16) {
    size >>= 1;
    run.io_buffer = static_cast<uint8_t*>(seam_malloc(size));
  }
  if (!run.io_buffer) fatal_exit("Not enough memory", rc_failed, false);
  run.io_buffer_size = size;
}

// The data in memory is what gets coded; a file that changed its size since
// it was loaded would make the entry describe other bytes than those coded.
void remeasure(FILE* stream, int32_t loaded, const char* name) {
  long size = end_position(stream);
  std::fseek(stream, 0, SEEK_SET);
  if (size != loaded) {
    std::printf(" Error while reading %s\n", name);
    fatal_exit(nullptr, rc_failed, true);
  }
}

int32_t entry_limit(const run_state& run) {
  return INT32_MAX - 4 - run.entry_pos;
}

void entry_too_large(const run_state& run) {
  std::printf("\nFile %s is too large.\n", run.set.patch_name);
  fatal_exit(nullptr, rc_failed, true);
}

static void code_direct(run_state& run) {
  pass_input in = make_pass_input(run);
  run.result.patchsize = 20;
  run.result.blocks = 0;
  run.result.patchsize_limit = entry_limit(run);
  const coder_hooks console = console_hooks();
  switch (run.set.mode) {
    case 1: code_mode1(in, run.pass, run.result, run.patch_file, console); break;
    case 2: code_mode2(in, run.pass, run.result, run.patch_file, console); break;
    case 3: code_mode3(in, run.pass, run.result, run.patch_file, console); break;
    case 4: code_mode4(in, run.pass, run.result, run.patch_file, console); break;
    default: code_quick(in, run.pass, run.result, run.patch_file, console); break;
  }
  end_run_if_cut_short(run.result);
  if (run.result.too_large) entry_too_large(run);
  run.entry_type = run.set.mode == mode_quick ? 3 : run.set.mode;
}

void run_morlaxen(int argc, char** argv) {
  run_state& run = the_run();
  run.set = read_command_line(argc, argv);
  const settings& set = run.set;

  open_input(run.old_file, set.old_name);
  open_input(run.new_file, set.new_name);

  run.patch_name = set.patch_name;
  run.patch_file = open_locked(set.patch_name, "a+b", true);
  if (!run.patch_file) {
    std::printf("\nError while opening %s.\n\n", set.patch_name);
    fatal_exit(nullptr, rc_open, false);
  }
  // A failed run removes the patch file it began; that must never be a
  // device such as /dev/null.
  if (!regular_file(run.patch_file)) {
    std::printf("Cannot add patches to %s, which is not a regular file.\n", set.patch_name);
    fatal_exit(nullptr, rc_refused, false);
  }
  // An entry appended to the old or the new file would change the very
  // bytes it describes, and the user's file with them.
  if (same_file(run.patch_file, run.old_file) || same_file(run.patch_file, run.new_file)) {
    std::printf("Cannot add patches to %s, which is the old file or the new file.\n", set.patch_name);
    fatal_exit(nullptr, rc_refused, false);
  }

  run.patch_size = measure(run.patch_file, set.patch_name);
  run.old_size = measure(run.old_file, set.old_name);
  run.new_size = measure(run.new_file, set.new_name);

  run.old_buf = allocate_buffer(run.old_size);
  run.new_buf = allocate_buffer(run.new_size);
  if (run.patch_size > 0) {
    run.patch_buf = allocate_buffer(run.patch_size);
    load(run.patch_file, run.patch_buf, run.patch_size, set.patch_name);
  }
  load(run.old_file, run.old_buf, run.old_size, set.old_name);
  load(run.new_file, run.new_buf, run.new_size, set.new_name);

  index_input idx;
  idx.mode = set.mode;
  idx.old_data = run.old_buf;
  idx.old_size = run.old_size;
  idx.patch_data = run.patch_buf;
  idx.patch_size = run.patch_size;
  idx.old_name = set.old_name;
  idx.patch_name = set.patch_name;
  run.set.mode = build_index(idx, run.index);

  allocate_io_buffer(run);

  std::printf("Working on %s\n", set.old_name);
  print_version_info(" Version info old: ", run.old_buf, run.old_size);
  print_version_info(" Version info new: ", run.new_buf, run.new_size);

  // From the first write to the patch file until it is complete again, an
  // interrupt must not leave it half written.
  if (run.patch_size == 0) {
    arm_interrupts();
    create_patch_file();
  } else {
    check_patch_file();
    arm_interrupts();
  }

  remeasure(run.new_file, run.new_size, set.new_name);
  remeasure(run.old_file, run.old_size, set.old_name);

  begin_entry();

  run.pass = coding_pass{};
  run.pass.min_gain = set.min_gain;
  run.pass.min_block = set.min_block;
  if (set.mode == mode_auto) {
    std::puts("");
    auto_result best = auto_optimize(run);
    run.entry_type = best.type;
    run.result.patchsize = best.patchsize;
    run.result.blocks = best.blocks;
  } else {
    code_direct(run);
  }

  if (!set.trace) {
    if (set.verbose)
      std::printf("\x1b[1A\r\x1b[K");
    else
      std::printf("\r\x1b[K 100%%\n");
  }

  check_interrupt();
  finish_entry();
  check_interrupt();
  final_check();
  // The file is complete and on disk: from here an interrupt costs nothing.
  check_interrupt();
  disarm_interrupts();
  print_summary();
  fatal_exit("Finished.", rc_ok, false);
}
