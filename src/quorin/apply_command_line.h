// Quorin's command line: keywords "?", LIST, UPDATE, CHECK and VERBOSE
// compared without regard to case, anywhere on the line; the names are the
// arguments left over, in their order:
//   rebuild        oldfile newfile patchfile
//   check_file     oldfile patchfile            (CHECK)
//   update_folder  patchfile folder             (UPDATE, with CHECK: nothing written)
//   list           patchfile                    (LIST)
#pragma once

enum class apply_form { rebuild, check_file, update_folder, list };

struct apply_settings {
  apply_form form = apply_form::rebuild;
  bool check = false;  // rebuild in memory only, write nothing
  bool verbose = false;
  const char* old_name = nullptr;
  const char* new_name = nullptr;
  const char* patch_name = nullptr;  // "-": standard input
  const char* folder_name = nullptr;
};

// Ends the process for "?", --help, -h, --version and -V (0) and for a
// refused line (5).
apply_settings read_apply_command_line(int argc, char** argv);
