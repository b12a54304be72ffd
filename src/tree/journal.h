// The journal of a tree update: the steps that turn the staged tree into
// the new one, written and synced in the root of the tree before the first
// of them is done. Each step can be done again without harm, so a run that
// finds a journal (after a kill or a power loss) does them all once more
// and removes it; the tree is then new. Steps name paths relative to the
// root and the staged files by their names in the stage folder.
//
// What a step removes or renames over must be what was verified: the same
// file (device, inode, size, time), or, where that identity did not
// survive (a power loss, a tree restored from a copy), a file of the
// verified content (size and CRC) or a link to the verified target. The
// new content of a placed file is known too, so a path that already holds
// it counts as verified. Anything else is left and named.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tree/manifest.h"

enum class step_op : uint8_t {
  unlink = 1,  // a file or link, if it still is the one verified (dev, ino)
  rmdir = 2,   // a folder emptied by the steps before, if it is the one verified
  mkdir = 3,   // a new folder (done if a folder is there)
  place = 4,   // rename a staged file or link over its path (done once the stage is gone)
  attrs = 5,   // permission bits and time (links: time only)
  sync = 6,    // fsync of a folder at the end
  flush = 7,   // fsync of a folder now: the folders made before are on the disk
               // before anything is renamed into them
};

struct journal_step {
  step_op op = step_op::sync;
  std::string path;
  std::string stage;                   // place
  node_kind kind = node_kind::absent;  // unlink, attrs; place: what is expected at path
  uint64_t dev = 0, ino = 0;           // unlink, rmdir, place (kind file or link)
  uint64_t size = 0;                   // place over a file: as verified
  time_stamp mtime;                    // place over a file: as verified; attrs: to set
  uint32_t mode = 0;                   // mkdir, attrs
  // Version 2 on: the content verified at path (unlink, place; `size`
  // and this CRC for a file, `target` for a link) and the content placed.
  bool knows_content = false;
  uint32_t crc = 0;
  std::string target;
  uint64_t new_size = 0;
  uint32_t new_crc = 0;
};

std::vector<uint8_t> encode_journal(const std::vector<journal_step>& steps);
// False for a journal that is damaged (CRC, sizes, a path that breaks the rules).
bool decode_journal(const uint8_t* data, size_t size, std::vector<journal_step>& steps);
