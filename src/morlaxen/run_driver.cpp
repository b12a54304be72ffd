#include "morlaxen/run_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/huge_pages.h"
#include "base/quiet_thread.h"
#include "base/seams.h"
#include "coder/coder.h"
#include "files/file_identity.h"
#include "files/file_lock.h"
#include "files/input_file.h"
#include "files/replacement.h"
#include "format/container_layout.h"
#include "match/index.h"
#include "morlaxen/auto_optimize.h"
#include "morlaxen/auto_passes.h"
#include "morlaxen/coder_console.h"
#include "morlaxen/command_line.h"
#include "morlaxen/container_steps.h"
#include "morlaxen/end_run.h"
#include "morlaxen/entry_limit.h"
#include "morlaxen/failure_report.h"
#include "morlaxen/index_lines.h"
#include "morlaxen/interrupt.h"
#include "morlaxen/run_state.h"
#include "morlaxen/version_info.h"
#include "patchfile/crc.h"
#include "shell/console_text.h"
#include "shell/load_failure.h"

void load_failed(load_status status, const char* name, bool writing, int error) {
  // A refusal and a lack of room have no system reason to tell.
  const bool reason = status == load_status::cannot_open || status == load_status::read_error;
  tell_failure(reason ? error : 0, load_failure_format(status), name);
  end_run(nullptr, load_failure_code(status), writing);
}

static void check_load(load_status status, const char* name, int error = 0) {
  if (status != load_status::ok) load_failed(status, name, false, error);
}

// Anything but a regular file (a folder, a pipe, a device) is refused
// before it is opened, so nothing blocks; the streams are those of the one
// loader's descriptors.
static load_status open_input(FILE*& stream, const char* name, int& error) {
  input_file f;
  stream = nullptr;
  const load_status opened = open_input(name, false, true, f, error);
  if (opened != load_status::ok) {
    // Refused before any call failed: the reason is what the name holds.
    struct stat st;
    if (opened == load_status::not_regular && error == 0 && stat(name, &st) == 0 &&
        S_ISDIR(st.st_mode))
      error = EISDIR;
    return load_status::cannot_open;
  }
  stream = fdopen(f.fd, "rb");
  error = stream ? 0 : errno;
  if (!stream) close_input(f);
  return stream ? load_status::ok : load_status::cannot_open;
}

// The sizes are signed 32-bit throughout the patch file format, so a file of
// 2 GiB or more cannot be described and is refused before anything is loaded.
static load_status measure(FILE* stream, int32_t& size, int& error) {
  int64_t measured = 0;
  error = 0;
  const load_status status = input_size(fileno(stream), measured, error);
  if (status == load_status::ok) size = int32_t(measured);
  return status;
}

// A buffer one byte longer than the file; the extra byte is zero, since the
// two-byte key of a file's last position reads it.
// Each buffer is filled whole, so large pages cost no memory, and most of
// the time of a read goes to the faults of the first touch of its pages.
static uint8_t* allocate_buffer(int32_t size) {
  uint8_t* buf = static_cast<uint8_t*>(seam_malloc(size_t(size) + 1));
  if (!buf) load_failed(load_status::no_memory, nullptr);
  advise_huge_pages(buf, size_t(size) + 1);
  buf[size] = 0;
  return buf;
}

static load_status load(FILE* stream, uint8_t* buf, int32_t size, int& error) {
  error = 0;
  return read_input(fileno(stream), buf, size_t(size), error);
}

// A load that also takes the CRC of the bytes while they are fresh in the
// cache; the entry stores it.
static load_status load_with_crc(FILE* stream, uint8_t* buf, int32_t size, uint32_t& crc,
                                 int& error) {
  const load_status status = load(stream, buf, size, error);
  if (status == load_status::ok) crc = crc_memory(buf, size_t(size));
  return status;
}

// Below this size of the result, the early sync saves less than its thread
// costs.
constexpr long writeback_from = 1 << 20;

// Below this size of the smaller file, starting a thread costs about what
// reading side by side saves.
constexpr int32_t side_by_side_from = 1 << 20;

// Large old and new files are read side by side: most of a read's time goes
// to the first touch of each page of its fresh buffer, not to the disk, and
// two threads share that out. Small ones, or without a second thread, are
// read one after the other. A failure is told for the old file first, as
// when they were read in turn.
static void load_old_and_new(run_state& run) {
  load_status new_status = load_status::ok;
  int old_error = 0, new_error = 0;
  std::thread reader;
  if (std::min(run.old_size, run.new_size) >= side_by_side_from) {
    try {
      reader = start_quiet_thread([&] {
        new_status =
            load_with_crc(run.new_file, run.new_buf, run.new_size, run.new_loaded_crc, new_error);
      });
    } catch (const std::system_error&) {
    }
  }
  const load_status old_status =
      load_with_crc(run.old_file, run.old_buf, run.old_size, run.old_loaded_crc, old_error);
  if (reader.joinable())
    reader.join();
  else if (old_status == load_status::ok)
    new_status =
        load_with_crc(run.new_file, run.new_buf, run.new_size, run.new_loaded_crc, new_error);
  check_load(old_status, run.settings.old_name, old_error);
  check_load(new_status, run.settings.new_name, new_error);
  run.loaded_crcs_known = true;
}

bool allocate_io_buffer(run_state& run) {
  uint32_t size = 819200;
  while (!run.io_buffer && size >= 16) {
    size >>= 1;
    run.io_buffer = static_cast<uint8_t*>(seam_malloc(size));
  }
  if (!run.io_buffer) return false;
  run.io_buffer_size = size;
  return true;
}

// The data in memory is what gets coded; a file that changed its size since
// it was loaded would make the entry describe other bytes than those coded.
load_status remeasure(FILE* stream, int32_t loaded) {
  int32_t size = -1;
  int error = 0;
  const load_status status = measure(stream, size, error);
  std::fseek(stream, 0, SEEK_SET);
  return status == load_status::ok && size == loaded ? load_status::ok : load_status::read_error;
}

static void code_direct(run_state& run) {
  pass_input in = make_pass_input(run);
  run.result.patchsize = entry_fixed_patchsize;
  run.result.blocks = 0;
  run.result.patchsize_limit = entry_limit(run);
  const coder_hooks console = console_hooks();
  run.pass.stop_waiting = interrupt_recorded;
  switch (run.settings.mode) {
    case mode_1: code_mode1(in, run.pass, run.result, run.patch_file, console); break;
    case mode_2: code_mode2(in, run.pass, run.result, run.patch_file, console); break;
    case mode_3: code_mode3(in, run.pass, run.result, run.patch_file, console); break;
    case mode_4: code_mode4(in, run.pass, run.result, run.patch_file, console); break;
    default: code_quick(in, run.pass, run.result, run.patch_file, console); break;
  }
  end_run_if_cut_short(run.result);
  if (run.result.too_large) entry_too_large(run);
  run.entry.type = stream_type_of(run.settings.mode);
}

// Coding is over: the steps that follow read the files and the new patch
// file from the disk and need only the CRCs of the loaded bytes, so the
// index, MODE 3's chains and the loaded bytes go now, and the final check
// and its sync run without them.
static void release_coding_memory(run_state& run) {
  if (!run.loaded_crcs_known) {
    run.old_loaded_crc = crc_memory(run.old_buf, size_t(run.old_size));
    run.new_loaded_crc = crc_memory(run.new_buf, size_t(run.new_size));
    run.loaded_crcs_known = true;
  }
  release_index(run.index);
  run.pass.memo.chain.reset();
  std::free(run.old_buf);
  std::free(run.new_buf);
  std::free(run.patch_buf);
  run.old_buf = run.new_buf = run.patch_buf = nullptr;
}

// An absent patch file is created on its own, before it is opened, so that
// the run knows the file is its own: a failed run removes only a file it
// created, never a user's existing one, empty or not. The handled signals
// wait meanwhile, so that from its creation on a signal removes it too.
static void create_if_absent(run_state& run) {
  const char* name = run.settings.patch_name;
  hold_interrupts();
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    run.created_patch = stamp_of(fd, run.created_stamp);
    close(fd);
    run.patch_target = replacement_target(name);
    if (run.created_patch) guard_created_patch_file(run.patch_target.c_str(), run.created_stamp);
  }
  release_interrupts();
}

// The file opened (after the lock, perhaps another one under the name) is
// still the one this run created.
static void keep_if_created(run_state& run) {
  file_stamp opened;
  if (run.patch_file && stamp_of(fileno(run.patch_file), opened) &&
      opened.device == run.created_stamp.device && opened.inode == run.created_stamp.inode)
    return;
  hold_interrupts();
  run.created_patch = false;
  drop_patch_file_guard();
  release_interrupts();
}

void open_patch_file(run_state& run) {
  create_if_absent(run);
  run.patch_file = open_locked(run.settings.patch_name, "a+b", true);
  // The caller tells why a failed open failed.
  const int error = errno;
  if (run.created_patch) keep_if_created(run);
  errno = error;
}

// The three files opened, the patch file refused where appending to it
// could harm the user's files, then all three measured and loaded.
static void open_and_load(run_state& run) {
  const run_settings& settings = run.settings;
  int error = 0;
  load_status status = open_input(run.old_file, settings.old_name, error);
  check_load(status, settings.old_name, error);
  status = open_input(run.new_file, settings.new_name, error);
  check_load(status, settings.new_name, error);

  run.patch_name = settings.patch_name;
  open_patch_file(run);
  if (!run.patch_file) load_failed(load_status::cannot_open, settings.patch_name, false, errno);
  // A failed run removes the patch file it began; that must never be a
  // device such as /dev/null.
  if (!regular_file(run.patch_file)) {
    tell_failure(0, "Cannot add patches to %s, which is not a regular file.\n",
                 settings.patch_name);
    end_run(nullptr, rc_refused, false);
  }
  // An entry appended to the old or the new file would change the very
  // bytes it describes, and the user's file with them.
  if (same_file(run.patch_file, run.old_file) || same_file(run.patch_file, run.new_file)) {
    tell_failure(0, "Cannot add patches to %s, which is the old file or the new file.\n",
                 settings.patch_name);
    end_run(nullptr, rc_refused, false);
  }

  status = measure(run.patch_file, run.patch_size, error);
  check_load(status, settings.patch_name, error);
  status = measure(run.old_file, run.old_size, error);
  check_load(status, settings.old_name, error);
  status = measure(run.new_file, run.new_size, error);
  check_load(status, settings.new_name, error);

  run.old_buf = allocate_buffer(run.old_size);
  run.new_buf = allocate_buffer(run.new_size);
  if (run.patch_size > 0) {
    run.patch_buf = allocate_buffer(run.patch_size);
    status = load(run.patch_file, run.patch_buf, run.patch_size, error);
    check_load(status, settings.patch_name, error);
  }
  load_old_and_new(run);
  // What the run codes from and what its new patch file replaces.
  stamp_of(fileno(run.patch_file), run.patch_stamp);
  stamp_of(fileno(run.old_file), run.old_stamp);
  stamp_of(fileno(run.new_file), run.new_stamp);
  run.patch_target = replacement_target(settings.patch_name);
}

// The index of the old file and the patch file; a shortage may change the
// mode, which the rest of the run then follows.
static void index_files(run_state& run) {
  const run_settings& settings = run.settings;
  const index_outcome indexed =
      build_index(index_input_for(settings.mode, files_of(run)), run.index);
  run.settings.mode = indexed.mode;
  print_index_lines(indexed, settings.old_name, settings.patch_name);
}

static void print_working_on(const run_state& run) {
  put_text("Working on ");
  put_text(run.settings.old_name);
  put_text("\n");
  print_version_info(" Version info old: ", run.old_buf, run.old_size);
  print_version_info(" Version info new: ", run.new_buf, run.new_size);
}

// From the start of the writing phase until the new version of the patch
// file takes its name, an interrupt ends the run as a failure of that
// phase, which leaves the name as it was.
static void begin_writing_phase(run_state& run) {
  const run_settings& settings = run.settings;
  if (run.patch_size == 0) {
    arm_interrupts();
    run_create_patch_file(run);
  } else {
    run_check_patch_file(run);
    arm_interrupts();
  }

  // The writing phase has begun: a created patch file goes with a refusal.
  if (remeasure(run.new_file, run.new_size) != load_status::ok)
    load_failed(load_status::read_error, settings.new_name, true);
  if (remeasure(run.old_file, run.old_size) != load_status::ok)
    load_failed(load_status::read_error, settings.old_name, true);

  run_begin_entry(run);
}

// The delta stream of the new entry, by the mode asked for or by AUTO.
static void code_entry(run_state& run) {
  const run_settings& settings = run.settings;
  // The run's pass is still as the run state began it: no fresh copy is
  // assigned, which would pass quick mode's window table through the stack
  // and touch it in every mode.
  run.pass.min_gain = settings.min_gain;
  run.pass.min_block = settings.min_block;
  if (settings.mode == mode_auto) {
    std::puts("");
    auto_result best = auto_optimize(run);
    run.entry.type = best.type;
    run.entry.patchsize = best.patchsize;
    run.entry.blocks = best.blocks;
  } else {
    code_direct(run);
    run.entry.patchsize = run.result.patchsize;
    run.entry.blocks = run.result.blocks;
  }
  release_coding_memory(run);

  if (!settings.trace) {
    if (settings.verbose)
      put_text("\x1b[1A\r\x1b[K");
    else
      put_text("\r\x1b[K 100%\n");
  }
}

// The entry's header, the check of the whole new version and the table of
// its entries, then the new version takes the patch file's name.
static void finish_and_commit(run_state& run) {
  // A large delta stream is written: the disk takes it while the files are
  // read once more, and the sync of the final check finds little left.
  if (std::ftell(run.patch_file) >= writeback_from) {
    std::fflush(run.patch_file);
    start_writeback(run.result_file);
  }

  check_interrupt();
  run_finish_entry(run);
  check_interrupt();
  run_final_check(run);
  check_interrupt();
  run_print_summary(run);
  check_interrupt();
  // The last moment at which an interrupt leaves the patch file as it was;
  // once the new version has the name, the run ends as a success.
  commit_patch_file(run);
}

void run_morlaxen(int argc, char** argv) {
  run_state& run = the_run();
  run.settings = read_command_line(argc, argv);
  open_and_load(run);
  index_files(run);
  if (!allocate_io_buffer(run)) load_failed(load_status::no_memory, nullptr);
  print_working_on(run);
  begin_writing_phase(run);
  code_entry(run);
  finish_and_commit(run);
  end_run("Finished.", rc_ok, false);
}
