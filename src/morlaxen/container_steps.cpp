#include "morlaxen/container_steps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file_identity.h"
#include "files/replacement.h"
#include "format/container_layout.h"
#include "morlaxen/end_run.h"
#include "morlaxen/failure_report.h"
#include "morlaxen/interrupt.h"
#include "patchfile/container.h"
#include "patchfile/container_reader.h"
#include "shell/console_text.h"
#include "shell/entry_table.h"

namespace {

void show(void* context, step_note what, uint32_t value, const uint32_t* words) {
  const run_state& run = *static_cast<const run_state*>(context);
  switch (what) {
    case step_note::creating: std::puts(" Creating patchfile"); break;
    case step_note::crc_old: std::puts(" CRC old..."); break;
    case step_note::crc_done: put_text("\x1b[1A\x1b[K"); break;
    case step_note::crc_patch: std::puts(" CRC patch..."); break;
    case step_note::appending:
      put_text(" File ");
      put_text(run.settings.patch_name);
      put_text(" contains patches for ");
      put_decimal(long(int32_t(value)));
      put_text(int32_t(value) > 1 ? " files - appending new data.\n"
                                  : " file - appending new data.\n");
      break;
    case step_note::crc_old_known: std::puts(""); break;
    case step_note::crc_new: std::puts("\x1b[1A\x1b[K CRC new..."); break;
    case step_note::final_check: std::puts("\x1b[1A\x1b[K Final check:"); break;
    case step_note::crc_total: std::puts(" CRC total..."); break;
    case step_note::crc_total_done:
      put_text("\x1b[1A\x1b[K CRC total ");
      put_hex(value, 8);
      put_text("\n");
      break;
    case step_note::table_head: print_entry_table_head(run.settings.patch_name, value); break;
    case step_note::table_row:
      print_entry_table_row({.filesize = int32_t(words[word_filesize]),
                             .crc_old = words[word_crc_old],
                             .crc_new = words[word_crc_new],
                             .type = int32_t(words[word_type]),
                             .patchsize = int32_t(words[word_patchsize]),
                             .blocks = words[word_blocks]});
      break;
  }
}

// The entry's values stay in the run; its streams, buffers and sizes are
// taken from the run at each step, as they stand then.
entry_context& entry_of(run_state& run) {
  entry_context& e = run.entry;
  e.patch = run.patch_file;
  e.old_file = run.old_file;
  e.new_file = run.new_file;
  e.io_buffer = run.io_buffer;
  e.io_buffer_size = run.io_buffer_size;
  e.old_data = run.old_buf;
  e.old_size = run.old_size;
  e.new_data = run.new_buf;
  e.new_size = run.new_size;
  e.patch_data = run.patch_buf;
  e.patch_size = run.patch_size;
  e.mode = run.settings.mode;
  e.loaded_crcs_known = run.loaded_crcs_known;
  e.old_loaded_crc = run.old_loaded_crc;
  e.new_loaded_crc = run.new_loaded_crc;
  e.console.note = show;
  e.console.context = &run;
  return e;
}

// Each failure is told on the console as it always was, and on standard
// error with the reason the step brought up.
[[noreturn]] void fail(const run_state& run, step_status s, bool writing) {
  const char* name = run.settings.patch_name;
  const int error = run.entry.error;
  switch (s) {
    case step_status::write_failed: tell_failure(error, "\nError while writing.\n\n"); break;
    case step_status::read_failed: tell_failure(error, "Error while reading.\n"); break;
    case step_status::bad_version:
      tell_failure(0, "%s\n", patch_status_text(patch_status::bad_version));
      break;
    case step_status::crc_error:
      tell_failure(0, "%s\n", patch_status_text(patch_status::crc_error));
      break;
    case step_status::unexpected_end:
      tell_failure(0, "%s\n", patch_status_text(patch_status::unexpected_end));
      break;
    case step_status::not_patchfile:
      tell_failure(0, "%s", patch_status_message(patch_status::not_patchfile, name).c_str());
      break;
    case step_status::duplicate:
      tell_failure(0, "Patches for %s already in %s.\n", run.settings.old_name, name);
      end_run(nullptr, rc_refused, writing);
    case step_status::close_failed:
      tell_failure(error, "\nError while closing %s.\n\n", name);
      break;
    case step_status::open_failed:
      tell_failure(error, "\nError while opening %s.\n\n", name);
      break;
    case step_status::old_changed:
      tell_failure(0, "\nFile %s was changed during the run.\n", run.settings.old_name);
      break;
    case step_status::new_changed:
      tell_failure(0, "\nFile %s was changed during the run.\n", run.settings.new_name);
      break;
    case step_status::ok: break;
  }
  end_run(nullptr, rc_failed, writing);
}

void check(const run_state& run, step_status s, bool writing) {
  if (s != step_status::ok) fail(run, s, writing);
}

// The writing phase begins: from here on the result is written into the
// new version, and the opened patch file stays as it is.
void open_result(run_state& run) {
  run.patch_loaded = run.patch_file;
  run.patch_file = nullptr;
  remove_stale_temporaries(run.patch_target);
  if (!begin_replacement(run.result_file, run.patch_target, fileno(run.patch_loaded))) {
    if (run.result_file.attributes_lost) {
      tell_failure(run.result_file.error,
                   "The extended attributes of %s cannot be carried over to its new version; it "
                   "is left as it is.\n",
                   run.settings.patch_name);
      end_run(nullptr, rc_failed, true);
    }
    tell_failure(run.result_file.error, "Cannot open a temporary file beside %s.\n",
                 run.settings.patch_name);
    end_run(nullptr, rc_failed, true);
  }
  errno = 0;
  run.patch_file = replacement_stream(run.result_file, "w+b");
  if (!run.patch_file) {
    tell_failure(errno, "Cannot open a temporary file beside %s.\n", run.settings.patch_name);
    end_run(nullptr, rc_failed, true);
  }
  run.replacing_existing = !run.created_patch;
}

// A file is still what was coded when its descriptor shows the size and
// time it had once loaded and its name still leads to it.
bool unchanged(FILE* f, const char* name, const file_stamp& loaded) {
  file_stamp now, named;
  if (!stamp_of(fileno(f), now) || !(now == loaded)) return false;
  return stamp_of_name(name, named, true) && named.device == loaded.device &&
         named.inode == loaded.inode;
}

}  // namespace

void run_create_patch_file(run_state& run) {
  open_result(run);
  check(run, create_patch_file(entry_of(run)), true);
}

void run_check_patch_file(run_state& run) { check(run, check_patch_file(entry_of(run)), false); }

void run_begin_entry(run_state& run) {
  if (run.patch_size > 0) open_result(run);
  begin_entry(entry_of(run));
}

void run_finish_entry(run_state& run) {
  entry_context& e = entry_of(run);
  step_status s = finish_entry(e, run.result_file);
  run.patch_file = e.patch;
  check(run, s, true);
}

void run_final_check(run_state& run) { check(run, final_check(entry_of(run)), true); }

void run_print_summary(run_state& run) { check(run, print_summary(entry_of(run)), true); }

void commit_patch_file(run_state& run) {
  if (!unchanged(run.old_file, run.settings.old_name, run.old_stamp))
    fail(run, step_status::old_changed, true);
  if (!unchanged(run.new_file, run.settings.new_name, run.new_stamp))
    fail(run, step_status::new_changed, true);
  // An interrupt that comes from here on waits for the rename: once the new
  // version has the name the run's work is done and the interrupt is
  // forgotten; without the rename it ends the run as before.
  hold_interrupts();
  if (pending_interrupt() != 0) {
    release_interrupts();
    check_interrupt();
  }
  const replace_status committed = commit_replacement(run.result_file, run.patch_stamp);
  if (committed == replace_status::ok || committed == replace_status::not_durable)
    ignore_interrupts();
  else
    release_interrupts();
  switch (committed) {
    case replace_status::ok: return;
    case replace_status::name_changed:
      tell_failure(0, "\nFile %s was changed or replaced during the run; it is left as it is.\n",
                   run.settings.patch_name);
      end_run(nullptr, rc_failed, false);
    case replace_status::attributes_lost:  // carried when the new version was begun
    case replace_status::failed:
      tell_failure(run.result_file.error, "\nError while writing.\n\n");
      end_run(nullptr, rc_failed, true);
    case replace_status::not_durable: {
      // The new version has the name: nothing is removed, but the user is
      // told that a power loss may still take it back.
      const char* text =
          "is in place, but may not survive a power loss: its folder could not be "
          "synced";
      std::printf("\nThe new version of %s %s.\n", run.settings.patch_name, text);
      std::fflush(stdout);
      std::fprintf(stderr, "morlaxen: the new version of %s %s: %s\n", run.settings.patch_name,
                   text, std::strerror(run.result_file.error));
      end_run(nullptr, rc_failed, false);
    }
  }
}
