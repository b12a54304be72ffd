// Making a tree patch from two folder trees: the records of every path that
// differs, a base for each new file (the old file at its path, else an old
// file of the same bytes, else a removed old file of the same name), and
// the entries coded one after the other into one patch file, each able to
// copy from the entries before it. Same trees and settings, same bytes.
// Prints nothing; the caller hears of each file through `on_file`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/coding_mode.h"
#include "tree/tree_patch.h"

struct make_settings {
  coding_mode mode = mode_1;
  int32_t vary = 0;
  bool deep = false;
  int threads = 1;  // for the CRCs of the files, AUTO's passes and the frames
  // What the frames made at once may hold (their compressors' tables, their
  // dictionaries and files); a frame that needs more is made alone. 0: room
  // for the three largest side by side (they take longest), 64 MiB at least.
  size_t frame_memory = 0;
  void* context = nullptr;
  // Before the entry of each file is coded: its number from 1, the count.
  void (*on_file)(void* context, size_t number, size_t count, const std::string& path) = nullptr;
};

enum class make_status {
  ok,
  cannot_open_old,
  cannot_open_new,
  read_error,
  unsupported,
  too_large,
  no_memory
};

struct make_result {
  make_status status = make_status::ok;
  std::string path;  // the path concerned, relative to its tree
  bool in_new = false;
  int error = 0;
  tree_patch patch;
  size_t entries = 0;
};

make_result make_tree_patch(const char* old_dir, const char* new_dir, const make_settings& set);
