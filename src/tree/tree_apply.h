// Applying a tree patch to a folder, all or nothing. Every path of the
// manifest is checked first: it must be in its old state or already in its
// new one, or nothing is written and each such path comes back as a
// problem. Then the new contents and links are staged and synced in a
// hidden folder in the root of the tree, the plan is written and synced as
// one journal, and its steps are done (renames, removals, folders, modes,
// times), the folders synced and the journal removed. A run that finds a
// journal completes it first (finish_pending_update); one that finds a
// stage without a journal drops it. Everything is reached through
// descriptors from the root with O_NOFOLLOW at every name.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tree/tree_patch.h"

struct path_problem {
  std::string path;
  std::string why;
};

enum class apply_status {
  done,            // the tree is new
  already_new,     // it was; nothing written
  refused,         // problems: nothing written
  changed_during,  // a verified path changed after the journal; completed, problems name it
  failed,          // a step failed (error, path); before the journal nothing changed
  journal_damaged,
  bad_patch,  // an entry does not rebuild its file
  no_memory,
  attributes_lost,  // a replaced file's extended attributes could not be carried over
                    // (error, path); nothing changed
  interrupted,      // hooks.stop said so before the journal: nothing changed
};

struct apply_hooks {
  void* context = nullptr;
  // Each file as it is rebuilt or checked, its number from 1 and the count.
  void (*on_file)(void* context, size_t number, size_t count, const std::string& path) = nullptr;
  // Asked between the paths and once more just before the journal is
  // written, then with SIGINT, SIGTERM and SIGHUP blocked: true stops the
  // run, which drops its stage (status interrupted, the tree as it was).
  bool (*stop)(void* context) = nullptr;
  // The journal is on the disk, the update decided; still with those
  // signals blocked, so that one sent meanwhile waits for what this does.
  void (*decided)(void* context) = nullptr;
  // Threads that decode and write the new files at once (1: the caller's).
  unsigned threads = 1;
};

struct apply_outcome {
  apply_status status = apply_status::done;
  std::vector<path_problem> problems;
  std::string path;  // failed: where; bad_patch: the file
  int error = 0;
  size_t changed = 0;             // paths written
  bool finished_journal = false;  // a journal of an earlier run was completed first
};

// check_only: verify and rebuild in memory, write nothing.
apply_outcome apply_tree_patch(const char* dir, const tree_patch& t, bool check_only,
                               const apply_hooks& hooks = {});

// Completes a journal left in `dir` (status done, finished_journal set) or
// removes a stage left without one; done with nothing to do otherwise.
apply_outcome finish_pending_update(const char* dir);
// Whether `dir` holds a journal.
bool has_pending_update(const char* dir);
