#include "quorin/apply.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "files/file_identity.h"
#include "files/link_target.h"
#include "files/replacement.h"
#include "format/container_layout.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"
#include "quorin/apply_command_line.h"
#include "quorin/console.h"
#include "quorin/folder_update.h"
#include "quorin/rebuild.h"
#include "quorin/run_steps.h"
#include "quorin/tree_update.h"
#include "shell/entry_table.h"
#include "shell/return_codes.h"
#include "tree/tree_patch.h"

namespace {

void print_table(const char* patch_name, const patch_listing& info) {
  print_entry_table_head(patch_name, info.file_count);
  for (const patch_entry& e : info.entries)
    print_entry_table_row({.filesize = e.filesize,
                           .crc_old = e.crc_old,
                           .crc_new = e.crc_new,
                           .type = e.type,
                           .patchsize = e.patchsize,
                           .blocks = e.blocks});
}

[[noreturn]] void list_entries(console_state& console, const apply_settings& settings) {
  input_file patch_file;
  std::vector<uint8_t> patch_data;
  load_patch_or_exit(settings.patch_name, patch_file, patch_data);
  if (starts_tree_patch(patch_data.data(), patch_data.size()))
    finish_run(nullptr, list_tree(settings, patch_data));
  patch_listing info = check_patch_or_exit(console, settings.patch_name, patch_data);
  print_table(settings.patch_name, info);
  finish_run("Finished.", rc_ok);
}

// Where the rebuilt file goes, checked before anything is rebuilt.
struct new_file_target {
  std::string path;       // symbolic links followed: the link stays, its target is replaced
  bool in_place = false;  // the new file is the old file
};

new_file_target check_target_or_exit(const apply_settings& settings, const input_file& old_file,
                                     const input_file& patch_file) {
  new_file_target target;
  // Rebuilding over the patch file would lose the patches of every other file.
  if (!patch_file.standard_input && names_open_file(settings.new_name, patch_file.fd))
    fail_run(format_text("Cannot write %s over its patch file.\n", settings.new_name), 0,
             rc_refused);
  // The new file takes the place of what the name holds; a device such as
  // /dev/null must not be replaced by a plain file.
  if (names_other_than_a_file(settings.new_name))
    fail_run(format_text("Cannot write %s, which is not a regular file.\n", settings.new_name), 0,
             rc_refused);
  if (!link_target(settings.new_name, target.path))
    fail_run(format_text("\nError while writing %s.\n\n", settings.new_name), errno, rc_failed);
  // The old file is held whole in memory, so it may be replaced itself.
  target.in_place = names_open_file(settings.new_name, old_file.fd);
  return target;
}

// An entry whose new file has the size and CRC of `data`, or -1.
int entry_with_new_file(const patch_listing& info, const std::vector<uint8_t>& patch,
                        const std::vector<uint8_t>& data, uint32_t crc) {
  for (size_t i = 0; i < info.entries.size(); ++i)
    if (info.entries[i].crc_new == crc &&
        rebuilt_size(patch, info.entries[i]) == int64_t(data.size()))
      return int(i);
  return -1;
}

[[noreturn]] void apply_to_one_file(console_state& console, const apply_settings& settings) {
  const bool check = settings.form == apply_form::check_file;
  input_file old_file, patch_file;
  std::vector<uint8_t> old_data, patch_data;
  open_or_exit(settings.old_name, false, old_file);
  std::printf("Working on %s\n", settings.old_name);
  patch_listing info = verify_patch_or_exit(console, settings.patch_name, patch_file, patch_data);
  load_or_exit(old_file, settings.old_name, old_data);
  new_file_target target;
  if (!check) target = check_target_or_exit(settings, old_file, patch_file);

  begin_step(console, " CRC old...");
  const uint32_t old_crc = crc_memory(old_data.data(), old_data.size());
  end_step(console);
  const int found = find_entry(info, int32_t(old_data.size()), old_crc);
  if (found < 0) {
    // Run again on a file it updated, the in-place and the CHECK forms find
    // it done rather than missing.
    const int done =
        check || target.in_place ? entry_with_new_file(info, patch_data, old_data, old_crc) : -1;
    if (done >= 0) {
      std::printf("Already new: %s (entry %ld).\n", settings.old_name, long(done + 1));
      finish_run("Finished.", rc_ok);
    }
    fail_run(format_text("No patches for %s in %s.\n", settings.old_name, settings.patch_name), 0,
             rc_refused);
  }
  const patch_entry& entry = info.entries[size_t(found)];
  const long number = found + 1;
  if (settings.verbose)
    std::printf(" Entry %ld of %ld: type %ld, %lu commands, %ld bytes of delta stream.\n", number,
                long(info.file_count), long(entry.type),
                (unsigned long)(entry.blocks & blocks_count_mask),
                long(entry.patchsize - entry_fixed_patchsize));

  if (check)
    std::printf(" Checking the patch for %s...\n", settings.old_name);
  else
    std::printf(" Rebuilding %s...\n", settings.new_name);
  std::vector<uint8_t> rebuilt;
  rebuild_outcome r = rebuild_entry(patch_data, entry, old_data.data(), old_data.size(),
                                    show_percent, &console, rebuilt);
  clear_percent(console);
  switch (r.status) {
    case rebuild_status::ok: break;
    case rebuild_status::no_memory: fail_run("Not enough memory\n", 0, rc_failed);
    case rebuild_status::bad_stream:
      fail_run(
          format_text("Bad patch for %s in %s: %s at offset %ld of entry %ld.\n", settings.old_name,
                      settings.patch_name, r.error.c_str(), r.error_offset, number),
          0, rc_failed);
    case rebuild_status::crc_mismatch:
      fail_run(check ? format_text("Patch for %s does not apply: the rebuilt file does not "
                                   "match its CRC.\n",
                                   settings.old_name)
                     : format_text("Rebuilt %s does not match its CRC; nothing written.\n",
                                   settings.new_name),
               0, rc_failed);
  }
  if (settings.verbose) std::printf(" CRC new %08lx\n", (unsigned long)entry.crc_new);
  if (check) {
    std::printf("Patch applies to %s (entry %ld).\n", settings.old_name, number);
    finish_run("Finished.", rc_ok);
  }

  replace_request request;
  request.target = target.path.c_str();
  request.attributes.mode = old_file.st.st_mode;
  if (target.in_place) {
    request.attributes.set_owner = true;
    request.attributes.uid = old_file.st.st_uid;
    request.attributes.gid = old_file.st.st_gid;
    request.attributes.extended_from = old_file.fd;
    request.check.check = true;
    request.check.expected = stamp_from(old_file.st);
  }
  // Once the rebuilt file has the name the run is a success, whatever
  // interrupt comes then.
  request.hold_signals_when_done = true;
  put_in_place_or_exit(request, settings.new_name, rebuilt);
  ignore_held_interrupts();
  show_done(console);
  finish_run("Finished.", rc_ok);
}

}  // namespace

void run_quorin(int argc, char** argv) {
  apply_settings settings = read_apply_command_line(argc, argv);
  console_state console = make_console();
  // The files are held whole; any allocation beyond them (the rebuilt file,
  // the tables) that the system refuses ends the run like a refused buffer.
  try {
    switch (settings.form) {
      case apply_form::list: list_entries(console, settings);
      case apply_form::update_folder: finish_run(nullptr, update_folder(console, settings));
      default: apply_to_one_file(console, settings);
    }
  } catch (const std::bad_alloc&) {
    fail_run("Not enough memory\n", 0, rc_failed);
  }
}
