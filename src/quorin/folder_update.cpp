#include "quorin/folder_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "files/atomic_write.h"
#include "files/input_file.h"
#include "patchfile/crc.h"
#include "quorin/rebuild.h"
#include "quorin/run_steps.h"
#include "shell/return_codes.h"

namespace {

struct entry_state {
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
  std::vector<std::string> candidates = {};  // the files of such a size, in walk order
  long updated_files = 0;
  long already_new_files = 0;
};

bool is_patch_file(const folder_run& run, const struct stat& st) {
  return !run.patch_file.standard_input && st.st_dev == run.patch_file.st.st_dev &&
         st.st_ino == run.patch_file.st.st_ino;
}

// Collects the regular files of a size that matters, in name order.
void walk(folder_run& run, const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) fail_load(load_status::read_error, folder.c_str(), errno, rc_failed);
  std::vector<std::string> names;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      read_error = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, bool>> found;  // path, folder
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    if (S_ISDIR(st.st_mode))
      found.push_back({path, true});
    else if (S_ISREG(st.st_mode) && run.sizes.count(int64_t(st.st_size)) && !is_patch_file(run, st))
      found.push_back({path, false});
  }
  closedir(d);
  if (read_error) fail_load(load_status::read_error, folder.c_str(), read_error, rc_failed);
  for (const auto& [path, is_folder] : found)
    if (is_folder)
      walk(run, path);
    else
      run.candidates.push_back(path);
}

int entry_with_new_file(const folder_run& run, int64_t size, uint32_t crc) {
  for (size_t i = 0; i < run.entries.size(); ++i)
    if (run.info.entries[i].crc_new == crc && run.entries[i].new_size == size) return int(i);
  return -1;
}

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

void replace_or_exit(const std::string& path, const input_file& f,
                     const std::vector<uint8_t>& data) {
  replace_request request;
  request.target = path.c_str();
  request.mode = f.st.st_mode;
  request.set_owner = true;
  request.uid = f.st.st_uid;
  request.gid = f.st.st_gid;
  request.expect_file = true;
  request.dev = f.st.st_dev;
  request.ino = f.st.st_ino;
  int error = 0;
  switch (replace_file(request, data.data(), data.size(), error)) {
    case replace_status::done: return;
    case replace_status::failed:
      fail_run(format_text("\nError while writing %s.\n\n", path.c_str()), error, rc_failed);
    case replace_status::target_changed:
      fail_run(format_text("%s was replaced by another file during the run; left as it is.\n",
                           path.c_str()),
               0, rc_failed);
  }
}

void update_file(folder_run& run, const std::string& path) {
  input_file f;
  int error = 0;
  load_status s = open_input(path.c_str(), false, false, f, error);
  if (s == load_status::not_regular) return;  // became a link or a pipe since the walk
  // Found in the walk, so no refusal: a failure like any other.
  if (s != load_status::ok) fail_load(s, path.c_str(), error, rc_failed);
  std::vector<uint8_t> data;
  load_or_exit(f, path.c_str(), data);
  close_input(f);
  const uint32_t crc = crc_memory(data.data(), data.size());
  const int found = find_entry(run.info, int32_t(data.size()), crc);
  const int done = entry_with_new_file(run, int64_t(data.size()), crc);
  // An entry whose old and new file are the same finds its file done.
  if (found >= 0 && done != found) {
    const patch_entry& entry = run.info.entries[size_t(found)];
    std::vector<uint8_t> rebuilt;
    rebuild_or_exit(run, path, entry, found + 1, data, rebuilt);
    data.clear();
    data.shrink_to_fit();
    if (!run.settings.check) replace_or_exit(path, f, rebuilt);
    std::printf(
        run.settings.check ? "Patch applies to %s (entry %ld).\n" : "Updated %s (entry %ld).\n",
        path.c_str(), long(found + 1));
    ++run.entries[size_t(found)].applied;
    ++run.updated_files;
  } else if (done >= 0) {
    std::printf("Already new: %s (entry %ld).\n", path.c_str(), long(done + 1));
    ++run.entries[size_t(done)].already_new;
    ++run.already_new_files;
  } else if (run.settings.verbose) {
    std::printf(" No entry for %s.\n", path.c_str());
  }
  std::fflush(stdout);
}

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
  run.info = verify_patch_or_exit(console, settings.patch_name, run.patch_file, run.patch_data);

  run.entries.resize(run.info.entries.size());
  for (size_t i = 0; i < run.entries.size(); ++i) {
    const patch_entry& e = run.info.entries[i];
    entry_state& s = run.entries[i];
    s.new_size = rebuilt_size(run.patch_data, e);
    const int first = find_entry(run.info, e.filesize, e.crc_old);
    if (first != int(i)) s.same_old_as = first;
    run.sizes.insert(e.filesize);
    if (s.new_size >= 0) run.sizes.insert(s.new_size);
  }
  begin_step(console, " Searching files...");
  walk(run, folder);
  end_step(console);
  for (const std::string& path : run.candidates) update_file(run, path);

  long missing = 0, unknown = 0;
  for (size_t i = 0; i < run.entries.size(); ++i) {
    const entry_state& s = run.entries[i];
    if (s.applied || s.already_new) continue;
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
  if (missing) return rc_refused;
  std::puts("Finished.");
  return rc_ok;
}
