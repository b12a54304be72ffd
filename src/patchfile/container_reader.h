// Reading a whole patch file held in memory: the one validation of both
// programs (magic and version, the total CRC, the chain of entries ending
// exactly at the end of the file), which Morlaxen makes before it appends
// and Quorin before it applies, and the list of the entries. Prints nothing
// and never ends the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/container_layout.h"

enum class patch_status {
  ok,
  bad_version,     // "MLX" followed by another version byte
  not_patchfile,   // any other magic
  crc_error,       // crc_total differs from the CRC of offset 8 to the end
  unexpected_end,  // the file ends inside a header or entry, or the chain misses the end
};

// One entry header. The delta stream is at entry_pos + 24 and is
// patchsize - 20 bytes long.
struct patch_entry {
  int32_t entry_pos = 0;
  int32_t patchsize = 0;
  int32_t filesize = 0;
  uint32_t crc_old = 0;
  uint32_t crc_new = 0;
  int32_t type = 0;
  uint32_t blocks = 0;  // the command count: bit 31 of the stored word dropped
};

struct patch_listing {
  patch_status status = patch_status::ok;
  int stopped_at = -1;               // the index of the entry that stop_at ended the walk at
  uint32_t file_count = 0;           // as stored; 0 when the file ends before it
  std::vector<patch_entry> entries;  // complete entries in file order (before the failure, if any)
};

// What a caller sees of the checks as they run; every member may be null.
struct patch_check_hooks {
  void* context = nullptr;
  void (*crc_begins)(void* context) = nullptr;  // the CRC of offset 8 to the end begins
  void (*crc_done)(void* context) = nullptr;    // and it matched
  // Asked of each entry as soon as its patchsize, filesize and CRCold are
  // read, before its patchsize is checked: true ends the reading there
  // (stopped_at, status ok), as Morlaxen refuses a second entry for an old
  // file.
  bool (*stop_at)(void* context, int32_t filesize, uint32_t crc_old) = nullptr;
};

// The checks run in this order, the first failing one giving the status: the
// magic (a file shorter than 4 bytes: unexpected_end), crc_total (shorter
// than 8: unexpected_end), its CRC, file_count (shorter than 12:
// unexpected_end), then each entry: fewer than 12 bytes left, a patchsize
// below 20 or an entry reaching past the end is unexpected_end, and so is a
// chain that ends before the end of the file. Sizes are those of Morlaxen's
// files, below 2^31 bytes.
patch_listing read_patch_file(const uint8_t* data, size_t size,
                              const patch_check_hooks& hooks = {});

// Index in listing.entries of the entry for an old file of that size and
// CRC, or -1.
int find_entry(const patch_listing& listing, int32_t filesize, uint32_t crc_old);

// What Morlaxen prints for a status, byte for byte with its line feed ("" for
// ok); not_patchfile names the patch file.
std::string patch_status_message(patch_status status, const char* patch_name);

// The text of a status as Morlaxen hands it to end_run (without the line
// feed). For not_patchfile it is the printf format with one %s for the patch
// file name, line feed included; ok gives "".
const char* patch_status_text(patch_status status);

inline int32_t delta_offset(const patch_entry& e) { return e.entry_pos + entry_header_size; }
inline int32_t delta_size(const patch_entry& e) { return e.patchsize - entry_fixed_patchsize; }
