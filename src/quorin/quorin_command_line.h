// Quorin's command line: keywords "?", LIST and VERBOSE compared without
// regard to case, anywhere on the line; the names are the arguments left over.
#pragma once

struct quorin_settings {
  bool list = false;
  bool verbose = false;
  const char* old_name = nullptr;
  const char* new_name = nullptr;
  const char* patch_name = nullptr;
};

// Ends the process for "?" (0) and for a refused line (5).
quorin_settings read_quorin_command_line(int argc, char** argv);
