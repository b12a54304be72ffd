/*
 * Updates the files of a folder by matching their content, not their names, against the entries of
 * a patch file. update_folder loads the patch, passes a tree patch on to update_tree, and
 * otherwise gathers the sizes of the old and new files; walk lists the files of such a size, and
 * update_file reads each one, looks up its size and CRC, and rebuilds and replaces it. They share
 * one folder_run, whose counts give the closing summary and the return code. The walk ends before
 * the first replacement, so it never meets files that this run has written.
 */
#include "quorin/folder_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "files/beneath.h"
#include "files/input_file.h"
#include "files/replacement.h"
#include "patchfile/crc.h"
#include "quorin/rebuild.h"
#include "quorin/run_steps.h"
#include "quorin/tree_update.h"
#include "shell/return_codes.h"
#include "tree/manifest.h"
#include "tree/tree_patch.h"

namespace {

// What the run knows of one patch entry, kept at the same index as the entry in `info.entries`;
// the two vectors must stay the same length.
struct entry_state {
  // Negative when rebuilt_size gives no size; such an entry matches no file as already new and
  // adds no new size to `sizes`.
  int64_t new_size = -1;
  int same_old_as = -1;  // an earlier entry for the same old file, which is the one used
  long applied = 0;
  long already_new = 0;
};

struct folder_run {
  console_state& console;
  const apply_settings& settings;
  std::vector<uint8_t> patch_data = {};
  patch_listing info = {};
  std::vector<entry_state> entries = {};
  std::set<int64_t> sizes = {};  // of every old and new file
  input_file patch_file = {};
  std::vector<std::string> candidates = {};  // the files of such a size, relative, in walk order
  long updated_files = 0;
  long already_new_files = 0;
  long ambiguous_files = 0;
  std::string folder = {};  // as given, without final slashes
  // update_file reaches the candidates from this descriptor; the text in `folder` serves the
  // messages only.
  folder_fd root = {};
  // A relative path as the messages show it.
  std::string shown(const std::string& relative) const {
    // The root folder already ends in a slash: "/" and "a/b" give "/a/b", while "data" and "a/b"
    // give "data/a/b".
    return folder == "/" ? "/" + relative : folder + "/" + relative;
  }
};

// Device and inode find the patch file under any of its hard links, so a patch file kept inside
// the folder is not taken for a candidate. Standard input has no file to leave out.
bool is_patch_file(const folder_run& run, const struct stat& st) {
  return !run.patch_file.standard_input && st.st_dev == run.patch_file.st.st_dev &&
         st.st_ino == run.patch_file.st.st_ino;
}

// Collects the regular files of a size that matters, in name order, as
// paths relative to the root; each folder is opened from the one above it
// with O_NOFOLLOW, so a folder swapped for a link is never followed.
void walk(folder_run& run, int folder_fd_, const std::string& relative) {
  std::vector<std::string> names;
  const std::string shown = relative.empty() ? run.folder : run.shown(relative);
  if (int e = list_folder(folder_fd_, names))
    fail_load(load_status::read_error, shown.c_str(), e, rc_failed);
  // The names are sorted out first and the subfolders entered afterwards, in the same order, so
  // candidates come out in walk order.
  std::vector<std::pair<std::string, bool>> found;  // path, folder
  for (const std::string& name : names) {
    // These two names are set apart only directly in the root; deeper down they are names like any
    // other.
    if (relative.empty() && (name == stage_folder_name || name == journal_name)) continue;
    struct stat st;
    if (fstatat(folder_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone meanwhile
    // A hidden temporary file of either program is never a user's file; a
    // stale one of Quorin's goes, but not in a CHECK, which writes nothing.
    if (is_temporary_name(name)) {
      if (!run.settings.check) remove_if_stale(folder_fd_, name);
      continue;
    }
    const std::string path = relative.empty() ? name : relative + "/" + name;
    // Symbolic links, devices and pipes pass neither test and are left out. The size test spares
    // reading files that cannot match: with sizes 100 and 120 in the patch, a file of 110 bytes is
    // never opened.
    if (S_ISDIR(st.st_mode))
      found.push_back({path, true});
    else if (S_ISREG(st.st_mode) && run.sizes.count(int64_t(st.st_size)) && !is_patch_file(run, st))
      found.push_back({path, false});
  }
  for (const auto& [path, is_folder] : found) {
    if (!is_folder) {
      run.candidates.push_back(path);
      continue;
    }
    folder_fd sub;
    // openat starts from the folder being walked, so it needs the last part only: "a/b/c" gives
    // "c".
    const std::string name =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    int fd = openat(folder_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A folder that vanished or became a link or a file since fstatat is passed over. Other
      // errors, such as a refused permission, end the run instead of leaving part of the folder
      // unsearched unnoticed.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // changed meanwhile
      fail_load(load_status::read_error, run.shown(path).c_str(), errno, rc_failed);
    }
    sub = folder_fd(fd);
    walk(run, sub.fd, path);
  }
}

// Gives the first entry whose new file has this size and this CRC, or -1. Both must agree, as
// files of different sizes can share a CRC.
int entry_with_new_file(const folder_run& run, int64_t size, uint32_t crc) {
  for (size_t i = 0; i < run.entries.size(); ++i)
    if (run.info.entries[i].crc_new == crc && run.entries[i].new_size == size) return int(i);
  return -1;
}

// Returns only when `rebuilt` holds the complete file; each other outcome ends the run. `number`
// counts from 1, as the messages and LIST do, while indexes count from 0.
void rebuild_or_exit(folder_run& run, const std::string& path, const patch_entry& entry,
                     long number, const std::vector<uint8_t>& old_data,
                     std::vector<uint8_t>& rebuilt) {
  rebuild_outcome r = rebuild_entry(run.patch_data, entry, old_data.data(), old_data.size(),
                                    show_percent, &run.console, rebuilt);
  clear_percent(run.console);
  switch (r.status) {
    case rebuild_status::ok: return;
    case rebuild_status::no_memory: fail_run("Not enough memory\n", 0, rc_failed);
    case rebuild_status::bad_stream:
      fail_run(format_text("Bad patch for %s in %s: %s at offset %ld of entry %ld.\n", path.c_str(),
                           run.settings.patch_name, r.error.c_str(), r.error_offset, number),
               0, rc_failed);
    case rebuild_status::crc_mismatch:
      fail_run(format_text("Rebuilt %s does not match its CRC; nothing written.\n", path.c_str()),
               0, rc_failed);
  }
}

void replace_or_exit(const std::string& path, int folder, const std::string& name,
                     const struct stat& st, int old_fd, const std::vector<uint8_t>& data) {
  replace_request request;
  request.folder = folder;
  request.name = name;
  // The new version is a separate file, so mode, owner and extended attributes have to be carried
  // over from the old one.
  request.attributes = {.mode = st.st_mode,
                        .set_owner = true,
                        .uid = st.st_uid,
                        .gid = st.st_gid,
                        .extended_from = old_fd};
  // `st` was taken from the open descriptor before the content was read, so the stamp describes
  // the file that the rebuilt data came from, not whatever holds the name now.
  request.check = {.check = true, .expected = stamp_from(st)};
  request.form = quorin_hidden;
  // An interrupt that comes once the file has its new content waits until
  // the file is told (take_held_interrupts).
  request.hold_signals_when_done = true;
  int error = 0;
  const replace_status status = replace_file(request, data.data(), data.size(), error);
  struct stat now;
  // Looks at the name again after the attempt, whether or not it succeeded, to tell if it still
  // holds the old file. A name that cannot be examined counts as not the same.
  const bool same_file = fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                         now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  end_unless_replaced(status, error, path.c_str(), same_file);
}

// Handles one candidate from opening to its message. `found` is the entry that has this content as
// its old file, `done` the entry that has it as its new file, and the two together decide between
// leaving, rebuilding and reporting it. The path is opened afresh, since the folder may have
// changed after the walk, and a file that is gone or no longer regular is skipped in silence.
void update_file(folder_run& run, const std::string& relative) {
  const std::string path = run.shown(relative);
  folder_fd parent;
  std::string name;
  int error = open_parent_beneath(run.root.fd, relative, parent, name);
  if (error == ENOENT || error == ELOOP || error == ENOTDIR) return;  // changed since the walk
  if (error) fail_load(load_status::read_error, path.c_str(), error, rc_failed);
  struct stat named;
  if (fstatat(parent.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
    return;  // became a link or a pipe since the walk
  // O_NONBLOCK keeps the open from hanging if the name has become a pipe since the check above,
  // and O_NOFOLLOW turns a link into ELOOP.
  int fd =
      openat(parent.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOENT)) return;
  if (fd < 0) fail_load(load_status::cannot_open, path.c_str(), errno, rc_failed);
  struct stat st;
  std::vector<uint8_t> data;
  // The type is tested again on the descriptor, because the name could have changed hands before
  // the open. -1 marks something that is not a regular file and cannot be mistaken for an errno
  // value, which is positive.
  error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? read_whole(fd, data) : -1;
  // Open while the file may be replaced: the new version takes its extended
  // attributes. A failure ends the process, which closes it.
  if (error == -1) {
    close(fd);
    return;
  }
  if (error) fail_load(load_status::read_error, path.c_str(), error, rc_failed);
  const uint32_t crc = crc_memory(data.data(), data.size());
  const int found = find_entry(run.info, int32_t(data.size()), crc);
  const int done = entry_with_new_file(run, int64_t(data.size()), crc);
  // Example: entry 1 turns A into B and entry 2 turns B into C. A file holding B gives found 1 and
  // done 0, and may be an updated A or an old B.
  if (found >= 0 && done >= 0 && done != found) {
    // Old for one entry and new for another: rebuilding it could undo an
    // update (a rotated file); only names can tell, and a tree patch has them.
    report_failure(format_text("%s is the old file of entry %ld and the new file of entry %ld; "
                               "left as it is.\n",
                               path.c_str(), long(found + 1), long(done + 1)),
                   0);
    ++run.ambiguous_files;
  } else if (found >= 0 && done != found) {
    // `done` is -1 here. An entry whose old and new content are the same has done equal to found
    // and goes to the "Already new" branch, so it is not rewritten.
    const patch_entry& entry = run.info.entries[size_t(found)];
    std::vector<uint8_t> rebuilt;
    rebuild_or_exit(run, path, entry, found + 1, data, rebuilt);
    // clear alone keeps the memory, so shrink_to_fit asks for its release before the replacement
    // is written; the old content is not needed after the rebuild.
    data.clear();
    data.shrink_to_fit();
    if (!run.settings.check) replace_or_exit(path, parent.fd, name, st, fd, rebuilt);
    std::printf(
        run.settings.check ? "Patch applies to %s (entry %ld).\n" : "Updated %s (entry %ld).\n",
        path.c_str(), long(found + 1));
    // Counted in a CHECK too, where it means "would be updated", so that the search for missing
    // entries below works the same way.
    ++run.entries[size_t(found)].applied;
    ++run.updated_files;
    if (!run.settings.check) {
      // The message goes out before a held interrupt is taken, so a run that ends here has already
      // named the file it replaced.
      std::fflush(stdout);
      take_held_interrupts();
    }
  } else if (done >= 0) {
    std::printf("Already new: %s (entry %ld).\n", path.c_str(), long(done + 1));
    ++run.entries[size_t(done)].already_new;
    ++run.already_new_files;
  } else if (run.settings.verbose) {
    std::printf(" No entry for %s.\n", path.c_str());
  }
  close(fd);
  std::fflush(stdout);
}

// "data//" becomes "data"; the size test keeps "/" from becoming empty.
std::string without_final_slashes(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

}  // namespace

int update_folder(console_state& console, const apply_settings& settings) {
  folder_run run{.console = console, .settings = settings};
  const std::string folder = without_final_slashes(settings.folder_name);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0)
    fail_load(load_status::cannot_open, settings.folder_name, errno, rc_open);
  if (!S_ISDIR(st.st_mode))
    fail_run(format_text("Cannot update %s, which is not a folder.\n", settings.folder_name), 0,
             rc_refused);
  std::printf("Working on %s\n", settings.folder_name);
  load_patch_or_exit(settings.patch_name, run.patch_file, run.patch_data);
  if (starts_tree_patch(run.patch_data.data(), run.patch_data.size()))
    return update_tree(console, settings, run.patch_data);
  run.info = check_patch_or_exit(console, settings.patch_name, run.patch_data);
  // Work left pending by an earlier run is dealt with before the folder is searched; if that
  // fails, no file is touched by this update.
  if (!finish_pending_or_report(settings.folder_name, settings.check)) return rc_failed;
  run.folder = folder;
  if (int e = open_root_folder(folder.c_str(), run.root))
    fail_load(load_status::cannot_open, settings.folder_name, e, rc_open);

  run.entries.resize(run.info.entries.size());
  for (size_t i = 0; i < run.entries.size(); ++i) {
    const patch_entry& e = run.info.entries[i];
    entry_state& s = run.entries[i];
    s.new_size = rebuilt_size(run.patch_data, e);
    // find_entry gives the entry that is used for this old file. When entries 1 and 3 share one,
    // entry 3 gets same_old_as 0 and is never picked for rebuilding.
    const int first = find_entry(run.info, e.filesize, e.crc_old);
    if (first != int(i)) s.same_old_as = first;
    run.sizes.insert(e.filesize);
    // New sizes are searched as well, so that a second run finds the updated files and reports
    // them as already new instead of missing.
    if (s.new_size >= 0) run.sizes.insert(s.new_size);
  }
  begin_step(console, " Searching files...");
  walk(run, run.root.fd, "");
  end_step(console);
  for (const std::string& path : run.candidates) update_file(run, path);

  long missing = 0, unknown = 0;
  for (size_t i = 0; i < run.entries.size(); ++i) {
    const entry_state& s = run.entries[i];
    // One matching file is enough, and several copies may match the same entry. A file left as
    // ambiguous marks neither of its two entries, so these can still be reported below.
    if (s.applied || s.already_new) continue;
    // An entry hidden behind an earlier one counts as missing too and affects the return code, but
    // only `unknown` entries bring the hint about changed or removed files.
    ++missing;
    const patch_entry& e = run.info.entries[i];
    if (s.same_old_as >= 0) {
      report_failure(format_text("No file for entry %ld: entry %ld has the same old file.\n",
                                 long(i + 1), long(s.same_old_as + 1)),
                     0);
    } else {
      ++unknown;
      report_failure(format_text("No file for entry %ld: old file of %ld bytes, CRC %08lx.\n",
                                 long(i + 1), long(e.filesize), (unsigned long)e.crc_old),
                     0);
    }
  }
  if (unknown)
    std::printf(
        "Hint: no file in %s has that size and CRC; such a file was changed, removed or "
        "is of another version (quorin %s LIST shows every entry).\n",
        settings.folder_name, settings.patch_name);
  std::printf(settings.check ? "%ld file%s to update, %ld already new.\n"
                             : "%ld file%s updated, %ld already new.\n",
              run.updated_files, run.updated_files == 1 ? "" : "s", run.already_new_files);
  if (run.ambiguous_files)
    std::printf(
        "Hint: a patch file matches files by content, not by name; make a tree patch "
        "(morlaxen-tree) to update %s by name.\n",
        settings.folder_name);
  // rc_refused does not mean that nothing was done: files updated before this point stay updated.
  // "Finished." appears only when each entry met a file and none was ambiguous.
  if (missing || run.ambiguous_files) return rc_refused;
  std::puts("Finished.");
  return rc_ok;
}
