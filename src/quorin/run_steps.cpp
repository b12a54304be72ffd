/*
 * Carries out the loading, checking and replacing steps of a run, turning a failure status into a
 * message and the end of the process. Failures funnel into fail_run, which reports and then ends
 * through finish_run, so a step that returns has succeeded. A patch file is loaded, unpacked if it
 * is a zstd frame and then checked, with one vector carrying the bytes through. Two further
 * functions settle the interrupts that a replacement has left blocked.
 */
#include "quorin/run_steps.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/signals.h"
#include "files/load_status.h"
#include "shell/load_failure.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"
#include "tree/compression.h"
#include "tree/tree_patch.h"

void finish_run(const char* message, int code) {
  if (message) std::puts(message);
  end_process(code);
}

static void unblock_handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : handled_signals) sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Ignoring a signal discards it where it waits.
void ignore_held_interrupts() {
  // The signals are set to be ignored before they are unblocked: the other way round, a waiting
  // interrupt would be delivered with its earlier action.
  for (int sig : handled_signals) std::signal(sig, SIG_IGN);
  unblock_handled_signals();
}

// A waiting signal is delivered before sigprocmask returns, so under the default action the
// process ends inside this call.
void take_held_interrupts() { unblock_handled_signals(); }

void fail_run(const std::string& text, int error, int code) {
  report_failure(text, error);
  finish_run(nullptr, code);
}

void fail_load(load_status status, const char* name, int error, int code) {
  // A refusal and a lack of room have no system reason to tell.
  const bool reason = status == load_status::cannot_open || status == load_status::read_error;
  fail_run(format_text(load_failure_format(status), name), reason ? error : 0, code);
}

void open_or_exit(const char* name, bool lock, input_file& f) {
  int error = 0;
  load_status s = open_input(name, lock, true, f, error);
  if (s != load_status::ok) fail_load(s, name, error, load_failure_code(s));
}

void load_or_exit(const input_file& f, const char* name, std::vector<uint8_t>& data) {
  int error = 0;
  load_status s = load_input(f, data, error);
  if (s != load_status::ok) fail_load(s, name, error, load_failure_code(s));
}

// Returns just for ok. The other cases need no break because fail_run does not return.
void end_unless_replaced(replace_status status, int error, const char* name, bool same_file) {
  switch (status) {
    case replace_status::ok: return;
    case replace_status::failed:
      fail_run(format_text("\nError while writing %s.\n\n", name), error, rc_failed);
    case replace_status::name_changed:
      if (same_file)
        fail_run(format_text("%s was changed by another process during the run; it is left as "
                             "it is.\n",
                             name),
                 0, rc_failed);
      fail_run(
          format_text("%s was replaced by another file during the run; left as it is.\n", name), 0,
          rc_failed);
    case replace_status::attributes_lost:
      fail_run(format_text("%s is left as it is: its extended attributes could not be carried "
                           "over to the new version.\n",
                           name),
               error, rc_failed);
    // The new file already has the name here, yet the run still ends as failed.
    case replace_status::not_durable:
      fail_run(format_text("%s is in place, but may not survive a power loss: its folder could "
                           "not be synced.\n",
                           name),
               error, rc_failed);
  }
}

void put_in_place_or_exit(const replace_request& request, const char* name,
                          const std::vector<uint8_t>& data) {
  int error = 0;
  const replace_status status = replace_file(request, data.data(), data.size(), error);
  file_stamp now;
  const file_stamp& then = request.check.expected;
  // The name is looked up after the attempt. The same device and inode mean that the file was
  // written to, not replaced: on one device, inode 812 then and now gives true, 977 now gives
  // false, and so does a name whose stamp cannot be taken. After a successful replacement the
  // value is not used.
  const bool same_file =
      stamp_of_name(request.target, now) && now.device == then.device && now.inode == then.inode;
  end_unless_replaced(status, error, name, same_file);
}

void load_patch_or_exit(const char* patch_name, input_file& patch_file,
                        std::vector<uint8_t>& patch_data) {
  if (std::strcmp(patch_name, "-") == 0)
    patch_file = standard_input();
  else
    open_or_exit(patch_name, true, patch_file);
  load_or_exit(patch_file, patch_name, patch_data);
  if (!starts_zstd_frame(patch_data.data(), patch_data.size())) return;
  // Unpacking needs a second vector, as the packed bytes are still being read from patch_data.
  std::vector<uint8_t> unpacked;
  switch (
      zstd_decompress(patch_data.data(), patch_data.size(), size_t(largest_loadable), unpacked)) {
    case unpack_status::ok: break;
    case unpack_status::no_memory: fail_run("Not enough memory\n", 0, rc_failed);
    case unpack_status::too_large: fail_load(load_status::too_large, patch_name, 0, rc_failed);
    case unpack_status::damaged:
      fail_run(format_text("Bad patchfile %s (damaged zstd data).\n", patch_name), 0, rc_failed);
  }
  // From here on patch_data holds the unpacked bytes, so offsets found by the later check count
  // from their start, not from that of the file as loaded.
  patch_data.swap(unpacked);
}

patch_listing check_patch_or_exit(console_state& console, const char* patch_name,
                                  const std::vector<uint8_t>& patch_data) {
  // Tested before the CRC step, so that a tree patch gets a hint at the right form and not a
  // message about a bad patch file.
  if (starts_tree_patch(patch_data.data(), patch_data.size()))
    fail_run(format_text("%s is a tree patch: apply it with quorin %s UPDATE <folder>.\n",
                         patch_name, patch_name),
             0, rc_refused);
  begin_step(console, " CRC patch...");
  patch_listing info = read_patch_file(patch_data.data(), patch_data.size());
  end_step(console);
  if (info.status != patch_status::ok)
    fail_run(patch_status_message(info.status, patch_name), 0, rc_failed);
  return info;
}

patch_listing verify_patch_or_exit(console_state& console, const char* patch_name,
                                   input_file& patch_file, std::vector<uint8_t>& patch_data) {
  load_patch_or_exit(patch_name, patch_file, patch_data);
  return check_patch_or_exit(console, patch_name, patch_data);
}
