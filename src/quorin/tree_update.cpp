/*
 * Applies or lists a tree patch by way of the tree layer and puts the outcome into printed lines
 * and a return code. An update decodes the patch, settles any unfinished update in the folder, and
 * then runs with hooks for progress, stopping and the point of decision. Signals reach it through
 * one shared variable, which the handler sets and the stop hook reads; once the update is decided
 * they are ignored instead. Paths are escaped before they are printed.
 */
#include "quorin/tree_update.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include "base/signals.h"
#include "quorin/run_steps.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"
#include "tree/tree_apply.h"
#include "tree/tree_patch.h"

namespace {

// A path as one line: control characters (a newline in a name) escaped.
std::string shown(const std::string& path) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and do not fall
  // under the test for control characters.
  for (unsigned char c : path) {
    // The backslash is doubled so that an escape cannot be mistaken for part of a name: a newline
    // shows as \n, a real backslash followed by n as \\n.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, c == '\n' ? "\\n" : "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

void show_file(void* console, size_t number, size_t count, const std::string& path) {
  console_state& state = *static_cast<console_state*>(console);
  if (!state.terminal) return;
  // Goes back to the first column and erases the line, so that each path overwrites the last. With
  // no newline printed, the flush is what brings it to the terminal.
  std::printf("\r\x1b[K [%zu/%zu] %s", number, count, shown(path).c_str());
  std::fflush(stdout);
}

// The new files are decoded and written on every core the process may use.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask, unlike the machine's core count, follows limits such as taskset. When it
  // cannot be read, one core is assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? unsigned(n) : 1;
}

// ---- interrupts ----

volatile sig_atomic_t interrupted_by = 0;

// Runs as a signal handler, so it does no more than test and set a sig_atomic_t. The first signal
// is kept: a SIGTERM after a SIGINT leaves SIGINT recorded.
void record_interrupt(int sig) {
  if (interrupted_by == 0) interrupted_by = sig;
}

constexpr int handled_count = int(std::size(handled_signals));

// The actions in force before the update took the signals; a signal
// ignored then (nohup) stays ignored.
struct saved_actions {
  struct sigaction before[handled_count];
};

saved_actions take_signals(void (*handler)(int)) {
  saved_actions saved;
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // stdio must not see interrupted calls as errors
  for (int i = 0; i < handled_count; ++i) {
    // The old action is read first, with a null new one, since it decides whether the handler is
    // installed at all.
    sigaction(handled_signals[i], nullptr, &saved.before[i]);
    if (saved.before[i].sa_handler != SIG_IGN) sigaction(handled_signals[i], &sa, nullptr);
  }
  return saved;
}

void give_back_signals(const saved_actions& saved) {
  for (int i = 0; i < handled_count; ++i) sigaction(handled_signals[i], &saved.before[i], nullptr);
}

bool stop_asked(void*) { return interrupted_by != 0; }

// Ignoring a signal discards it where it waits.
void ignore_interrupts(void*) {
  for (int sig : handled_signals) std::signal(sig, SIG_IGN);
}

tree_patch decode_or_exit(const apply_settings& settings, const std::vector<uint8_t>& data) {
  tree_patch t;
  switch (decode_tree_patch(data.data(), data.size(), t)) {
    case tree_status::ok: break;
    case tree_status::bad_version:
      fail_run(format_text("Tree patch %s is of a version this Quorin does not know.\n",
                           settings.patch_name),
               0, rc_failed);
    case tree_status::no_memory: fail_run("Not enough memory\n", 0, rc_failed);
    case tree_status::damaged:
    case tree_status::bad_patchfile:
      fail_run(format_text("Bad tree patch %s (damaged).\n", settings.patch_name), 0, rc_failed);
  }
  return t;
}

}  // namespace

bool finish_pending_or_report(const char* folder, bool check) {
  if (!has_pending_update(folder)) {
    if (!check) finish_pending_update(folder);  // drops a stage left without a journal
    return true;
  }
  // With CHECK this returns true although the journal stays, so update_tree asks
  // has_pending_update again and refuses.
  if (check) {
    std::printf("%s holds an unfinished update; quorin without CHECK completes it first.\n",
                folder);
    return true;
  }
  // The update is decided: it completes whatever is sent meanwhile.
  const saved_actions saved = take_signals(SIG_IGN);
  apply_outcome r = finish_pending_update(folder);
  give_back_signals(saved);
  for (const path_problem& p : r.problems)
    report_failure(format_text("%s/%s: %s.\n", folder, shown(p.path).c_str(), p.why.c_str()), 0);
  // An update during which files changed counts as completed too; its problems were reported in
  // the loop above.
  if (r.status == apply_status::done || r.status == apply_status::changed_during) {
    std::printf("Completed the unfinished update of %s.\n", folder);
    return true;
  }
  if (r.status == apply_status::journal_damaged)
    report_failure(format_text("The journal of an unfinished update in %s is damaged.\n", folder),
                   0);
  else
    report_failure(format_text("\nError while completing the update of %s/%s.\n\n", folder,
                               shown(r.path).c_str()),
                   r.error);
  return false;
}

int update_tree(console_state& console, const apply_settings& settings,
                const std::vector<uint8_t>& data) {
  // Decoded before the folder is touched, so a damaged patch ends the run without even completing
  // a pending update.
  tree_patch t = decode_or_exit(settings, data);
  if (!finish_pending_or_report(settings.folder_name, settings.check)) return rc_failed;
  if (settings.check && has_pending_update(settings.folder_name)) return rc_refused;
  if (settings.verbose)
    for (const manifest_record& r : t.records)
      std::printf(" %s: %s\n", shown(r.path).c_str(), record_action(r).c_str());
  apply_hooks hooks{&console, show_file};
  // At most 8 threads: 2 usable cores give 2, and 32 give 8.
  hooks.threads = std::min(usable_cores(), 8u);
  // CHECK writes nothing, so its run leaves the signals with the actions they had.
  if (!settings.check) {
    take_signals(record_interrupt);
    hooks.stop = stop_asked;
    hooks.decided = ignore_interrupts;
  }
  apply_outcome r = apply_tree_patch(settings.folder_name, t, settings.check, hooks);
  // Erases the last progress line, so that the messages below start on an empty one.
  if (console.terminal) std::fputs("\r\x1b[K", stdout);
  // Stopped before the journal: the stage is gone, the tree as it was.
  if (r.status == apply_status::interrupted) end_process(rc_failed, interrupted_by);
  for (const path_problem& p : r.problems)
    report_failure(
        format_text("%s/%s: %s.\n", settings.folder_name, shown(p.path).c_str(), p.why.c_str()), 0);
  switch (r.status) {
    case apply_status::done:
      if (settings.check)
        std::printf("Tree patch applies to %s.\n", settings.folder_name);
      else
        std::printf("Updated %s: %zu paths changed.\n", settings.folder_name, r.changed);
      break;
    case apply_status::already_new: std::printf("Already new: %s.\n", settings.folder_name); break;
    case apply_status::refused:
      // One problem reads "1 path is neither old nor new", three read "3 paths are neither old nor
      // new".
      std::printf("Nothing changed in %s: %zu path%s neither old nor new.\n", settings.folder_name,
                  r.problems.size(), r.problems.size() == 1 ? " is" : "s are");
      return rc_refused;
    case apply_status::changed_during:
      std::printf("Updated %s, but files changed during the update (named above).\n",
                  settings.folder_name);
      return rc_refused;
    case apply_status::bad_patch:
      fail_run(format_text("Bad tree patch %s: the new %s does not match its CRC; nothing "
                           "written.\n",
                           settings.patch_name, shown(r.path).c_str()),
               0, rc_failed);
    case apply_status::no_memory: fail_run("Not enough memory\n", 0, rc_failed);
    case apply_status::attributes_lost:
      fail_run(format_text("Nothing changed in %s: the extended attributes of %s could not be "
                           "carried over to its new version.\n",
                           settings.folder_name, shown(r.path).c_str()),
               r.error, rc_failed);
    // An interrupted update has already ended the process above, so just the other two outcomes
    // arrive here.
    case apply_status::interrupted:
    case apply_status::journal_damaged:
    case apply_status::failed:
      fail_run(format_text("\nError while updating %s/%s.\n\n", settings.folder_name,
                           shown(r.path).c_str()),
               r.error, rc_failed);
  }
  // Reached after done and already_new alone; the other outcomes return or end the run before it.
  std::puts("Finished.");
  return rc_ok;
}

int list_tree(const apply_settings& settings, const std::vector<uint8_t>& data) {
  // Listing needs no folder, and it prints the records whether or not VERBOSE was given.
  tree_patch t = decode_or_exit(settings, data);
  std::printf(" Tree patch %s: %zu paths, %zu entries%s.\n", settings.patch_name, t.records.size(),
              t.listing.entries.size(), frames_said(t).c_str());
  for (const manifest_record& r : t.records)
    std::printf(" %s: %s\n", shown(r.path).c_str(), record_action(r).c_str());
  std::puts("Finished.");
  return rc_ok;
}
