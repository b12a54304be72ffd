// morlaxen-tree: one tree patch from two folder trees.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/signals.h"
#include "files/link_target.h"
#include "files/replacement.h"
#include "morlaxen_tree/tree_command_line.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"
#include "tree/tree_make.h"

namespace {

// Counts the processors this process may run on, not those the machine has; a failed call or an
// empty set gives 1, so there is at least one thread.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
}

// Progress callback of make_tree_patch. Each call overwrites the same line, which has no line
// feed, hence the flush.
void show_file(void* terminal, size_t number, size_t count, const std::string& path) {
  if (!*static_cast<bool*>(terminal)) return;
  std::printf("\r\x1b[K [%zu/%zu] %s", number, count, path.c_str());
  std::fflush(stdout);
}

// Tells a failure twice: `text` as it stands on standard output, then on standard error without
// its closing periods and line feeds, so that the reason can follow. "Cannot open folder a.\n"
// with ENOENT ends as "morlaxen-tree: Cannot open folder a: No such file or directory". An `error`
// of 0 adds no reason.
[[noreturn]] void fail(const std::string& text, int error, int code) {
  std::fputs(text.c_str(), stdout);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '.')) line.pop_back();
  if (error)
    std::fprintf(stderr, "morlaxen-tree: %s: %s\n", line.c_str(), std::strerror(error));
  else
    std::fprintf(stderr, "morlaxen-tree: %s\n", line.c_str());
  end_process(code);
}

// An empty path stands for the root folder itself, so no slash is added.
std::string where(const tree_settings& set, const make_result& r) {
  std::string root = r.in_new ? set.new_dir : set.old_dir;
  return r.path.empty() ? root : root + "/" + r.path;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_write_signals();
  tree_settings set = read_tree_command_line(argc, argv);
  bool terminal = isatty(STDOUT_FILENO) == 1;
  make_settings ms;
  ms.mode = set.mode;
  ms.vary = set.vary;
  ms.deep = set.deep;
  ms.threads = usable_cores();
  // show_file reads the flag through this pointer, so `terminal` must outlive make_tree_patch.
  ms.context = &terminal;
  ms.on_file = show_file;
  make_result r;
  std::vector<uint8_t> bytes;
  try {
    r = make_tree_patch(set.old_dir, set.new_dir, ms);
    // Wipes the last progress line before any result or failure is printed.
    if (terminal) std::fputs("\r\x1b[K", stdout);
    // Encoding runs inside the try as well, so a shortage there, returned or thrown, ends in the
    // same no_memory case.
    if (r.status == make_status::ok && !encode_tree_patch(r.patch, bytes))
      r.status = make_status::no_memory;
  } catch (const std::bad_alloc&) {
    r.status = make_status::no_memory;
  }
  // Only ok leaves the switch: fail does not return, so the cases need no break.
  switch (r.status) {
    case make_status::ok: break;
    case make_status::cannot_open_old:
      fail("Cannot open folder " + std::string(set.old_dir) + ".\n", r.error, rc_open);
    case make_status::cannot_open_new:
      fail("Cannot open folder " + std::string(set.new_dir) + ".\n", r.error, rc_open);
    case make_status::read_error:
      fail("Error while reading " + where(set, r) + ".\n", r.error, rc_failed);
    case make_status::unsupported:
      fail(where(set, r) + " is no file, link or folder, or its name cannot be kept.\n", 0,
           rc_refused);
    case make_status::too_large: fail(where(set, r) + " is too large.\n", 0, rc_failed);
    case make_status::no_memory: fail("Not enough memory\n", 0, rc_failed);
  }
  if (set.verbose)
    for (const manifest_record& rec : r.patch.records)
      std::printf(" %s: %s\n", rec.path.c_str(), record_action(rec).c_str());
  // The new file goes to the name link_target gives, while messages keep the name the user typed.
  std::string target;
  if (!link_target(set.out_name, target))
    fail("\nError while writing " + std::string(set.out_name) + ".\n\n", errno, rc_failed);
  replace_request request;
  // Points into `target`, which must stay unchanged until replace_file returns.
  request.target = target.c_str();
  request.attributes.mode = 0644;
  int error = 0;
  if (replace_file(request, bytes.data(), bytes.size(), error) != replace_status::ok)
    fail("\nError while writing " + std::string(set.out_name) + ".\n\n", error, rc_failed);
  std::printf(" Tree patch %s: %zu paths, %zu entries%s, %zu bytes.\n", set.out_name,
              r.patch.records.size(), r.entries, frames_said(r.patch).c_str(), bytes.size());
  std::puts("Finished.");
  end_process(rc_ok);
}
