// A new version of a file, written beside it and put in its place whole,
// for both programs. The bytes go to a temporary file in the file's folder:
// an unnamed one (O_TMPFILE) where the file system has it, so that a process
// killed at any moment leaves nothing behind, else one under a hidden name.
// Only commit_replacement, once the data is complete and synced, renames it
// over the name, and only if the name still is the file the caller read;
// until then the name holds the file exactly as it was. Then the folder is
// synced. Every step after the start goes through a descriptor of the
// target's folder (openat, linkat, renameat), so that a target given by its
// folder (Quorin's walk of a tree) and one given by its path are replaced
// alike, and a folder renamed meanwhile takes the new file with it.
//
// Hidden names are ".NAME.TAG-" and a suffix, within the file system's
// longest name: a NAME too long for that keeps its first bytes and a hash
// of the whole. A caller that holds the target's lock (Morlaxen) uses six
// random characters, and every such file of its user is stale when it has
// the lock; one without a lock (Quorin) uses its process number and a count,
// and a file whose process is gone is stale.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/file_identity.h"

struct hidden_form {
  const char* tag;  // "morlaxen", "quorin"
  bool by_process;  // the suffix is PID-N rather than six random characters
};
inline constexpr hidden_form morlaxen_hidden = {"morlaxen", false};
inline constexpr hidden_form quorin_hidden = {"quorin", true};

struct replacement {
  int fd = -1;         // the temporary file; -1: none
  int folder = -1;     // the target's folder, open from the start to the end
  std::string name;    // the target's name in `folder`
  std::string target;  // the path that gets the new file, where it was given by its path
  std::string hidden;  // the temporary file's name in `folder` while it has one
  hidden_form form = morlaxen_hidden;
  int error = 0;                 // the errno of the step that failed, 0 when none applies
  bool attributes_lost = false;  // that step was the carrying of the extended attributes
  // Once the new content has the name, SIGINT, SIGTERM and SIGHUP stay
  // blocked: one that comes then waits for the caller, whose work is done.
  bool hold_signals_when_done = false;
};

enum class replace_status {
  ok,
  name_changed,     // the target is no longer the file the run began with
  failed,           // writing, linking or renaming refused; the name is as it was
  not_durable,      // in place, but the folder could not be synced (error says why)
  attributes_lost,  // an extended attribute of the old file could not be carried over
                    // (error says why); the name is as it was
};

// What the new file takes over from the file it replaces.
struct new_file_attributes {
  mode_t mode = 0644;  // permission bits
  bool set_owner = false;
  uid_t uid = 0;  // with set_owner: owner and group, where the process may set them
  gid_t gid = 0;
  // An open file whose extended attributes the new file takes
  // (files/extended_attributes.h); -1: none, as for a file new to its name.
  int extended_from = -1;
};

// The path that a new version of `name` replaces: symbolic links resolved,
// so that the link stays and its target gets the new file; the name itself
// when it cannot be resolved.
std::string replacement_target(const char* name);

// Removes what a process killed before it could clean up left beside
// `target` under the hidden names of `form`: files of this user that are
// stale as the header says. A caller of the random form holds the target's
// lock, under which no live run has such a file.
void remove_stale_temporaries(const std::string& target, const hidden_form& form);
inline void remove_stale_temporaries(const std::string& target) {
  remove_stale_temporaries(target, morlaxen_hidden);
}
// The same for the file `name` in the open folder `folder`.
void remove_stale_temporaries_at(int folder, const std::string& name, const hidden_form& form);
// Whether a name in a folder is a hidden temporary file of either form,
// which is never a user's file.
bool is_temporary_name(const std::string& name);
// Removes `name` from `folder` if it is a stale temporary file of Quorin's
// form of this user; true when it was one and is gone.
bool remove_if_stale(int folder, const std::string& name);
// The attempt-th hidden name (below 100) for the file `name` in the open
// folder `folder`.
std::string hidden_name(const std::string& name, const hidden_form& form, unsigned attempt,
                        int folder);

// Opens the temporary file that is to replace `target`; `named` asks for a
// hidden name at once, as on a file system without O_TMPFILE (where it is
// taken anyway). False with r.error when the folder takes no new file.
bool begin_replacement(replacement& r, const std::string& target, const hidden_form& form,
                       bool named = false);
// The same for the file `name` in the open folder `folder` (the replacement
// holds a descriptor of its own).
bool begin_replacement_at(replacement& r, int folder, const std::string& name,
                          const hidden_form& form, bool named = false);
// Gives the temporary file the extended attributes, owner, group and
// permission bits; the owner before the bits, since changing it clears
// set-id bits, and the attributes first, while the file may still be
// written. A process that may not give a file away keeps at least the group
// where it can. False with r.error (and r.attributes_lost where it was the
// attributes).
bool set_attributes(replacement& r, const new_file_attributes& a);
// Morlaxen's form: the temporary file with the attributes of the file open
// on `like_fd`, its extended ones included, set at once.
bool begin_replacement(replacement& r, const std::string& target, int like_fd);

// A stream on the temporary file (its own descriptor, same file offset),
// e.g. "w+b" to write it and "r+b" to reread and update it. Null on failure.
FILE* replacement_stream(const replacement& r, const char* mode);

// Lets the disk take what the temporary file holds so far while the run
// goes on: a thread of its own syncs the data once, through a descriptor of
// its own, and ends. It changes no byte, and the sync before the rename is
// still made; that one then finds little left to write. Nothing happens when
// no thread or descriptor can be had.
void start_writeback(const replacement& r);

// What the target must still be just before the rename.
struct target_check {
  bool check = false;  // false: whatever the name holds is replaced
  file_stamp expected;
  bool contents = true;  // compare size and modification time too, not only device and inode
};

// Puts the temporary file in place of the target, provided the target still
// is as `check` says, then syncs the folder. The data must have been synced
// already. Every blockable signal waits from the check to the rename. On ok
// and not_durable the replacement is done with (fd closed); otherwise it can
// be discarded.
replace_status commit_replacement(replacement& r, const target_check& check);
inline replace_status commit_replacement(replacement& r, const file_stamp& expected) {
  return commit_replacement(r, target_check{.check = true, .expected = expected});
}

// Closes the temporary file and removes its name, if it has one and that
// name still is this file. Does nothing for a replacement without a file.
void discard_replacement(replacement& r);

// A whole new content in one call, as Quorin replaces its files: stale
// temporaries of `form` removed first, the bytes written (through the
// write seam) and synced, the attributes set, committed. SIGINT, SIGTERM
// and SIGHUP remove a named temporary file and end the process by the
// signal; SIGXFSZ is ignored meanwhile, so that a file size limit is a
// failed write like a full disk. On failure the target is as it was and no
// temporary file is left.
struct replace_request {
  const char* target = nullptr;  // the name replaced; symbolic links already resolved
  // Instead of `target`: the file `name` in the open folder `folder`,
  // never through a symbolic link.
  int folder = -1;
  std::string name;
  new_file_attributes attributes;
  target_check check;
  hidden_form form = quorin_hidden;
  bool named = false;                   // through a hidden name from the start
  bool hold_signals_when_done = false;  // as in `replacement`
};
// `error` is the errno of the step that failed (0 when none applies).
replace_status replace_file(const replace_request& request, const uint8_t* data, size_t size,
                            int& error);
