// The steps of adding one entry to a patch file, in the order the run
// driver calls them: create_patch_file or check_patch_file, begin_entry,
// (coder), finish_entry, final_check, print_summary. They print nothing and
// end nothing: each reports its progress to the caller's console callback
// and returns a status, and the caller prints and decides how the run ends.
//
// The examination reads the patch file as it was loaded (patch_data), with
// the validation of container_reader.h. From create_patch_file or
// begin_entry on, the steps write to and read from entry.patch, the stream
// of the new version of the file (see replacement.h), which holds the whole
// result: the existing bytes copied, then the new entry.
#pragma once
#include <cstdint>
#include <cstdio>

#include "files/replacement.h"

enum class step_status {
  ok,
  write_failed,  // the magic of a new file, or the result's final flush and sync
  read_failed,   // a CRC could not read its stream to the end
  bad_version,
  not_patchfile,
  crc_error,
  unexpected_end,
  duplicate,     // an entry for this old file exists (return code 5)
  close_failed,  // closing the written stream failed, or a write on it did
  open_failed,   // the stream for updating could not be had
  old_changed,   // the old file no longer reads as it was loaded
  new_changed,   // the same for the new file
};

// The moments at which the steps have something to show.
enum class step_note {
  creating,        // create_patch_file begins
  crc_old,         // a CRC of the old file begins
  crc_done,        // a CRC of the examination is done
  crc_patch,       // the CRC of the existing patch file begins
  appending,       // the examination passed; value: the stored file count
  crc_old_known,   // finish_entry needs no CRC of the old file
  crc_new,         // the CRC of the new file begins
  final_check,     // final_check begins
  crc_total,       // the CRC over the result begins
  crc_total_done,  // value: the CRC stored
  table_head,      // value: the file count
  table_row,       // words: the six words of one entry header
};

struct step_console {
  void (*note)(void* context, step_note what, uint32_t value, const uint32_t* words) = nullptr;
  void* context = nullptr;
  void operator()(step_note what, uint32_t value = 0, const uint32_t* words = nullptr) const {
    if (note) note(context, what, value, words);
  }
};

// What the steps work on and what they find; the driver owns the streams
// and buffers named here.
struct entry_context {
  FILE* patch = nullptr;  // see above
  FILE* old_file = nullptr;
  FILE* new_file = nullptr;
  uint8_t* io_buffer = nullptr;  // for the CRCs of streams
  uint32_t io_buffer_size = 0;
  const uint8_t* old_data = nullptr;  // the loaded files
  int32_t old_size = 0;
  const uint8_t* new_data = nullptr;
  int32_t new_size = 0;
  const uint8_t* patch_data = nullptr;  // the patch file as loaded, when patch_size > 0
  int32_t patch_size = 0;               // its size when the run began; 0: this run creates it
  int32_t mode = 0;                     // as requested: the provisional type word
  // The CRCs of the loaded bytes, when the loader took them already.
  bool loaded_crcs_known = false;
  uint32_t old_loaded_crc = 0, new_loaded_crc = 0;
  step_console console;

  uint32_t old_crc = 0;     // 0: not computed yet
  uint32_t file_count = 0;  // the count to be written; after final_check the count stored
  int32_t entry_pos = 0;    // where the new entry begins

  // From the coder, before finish_entry.
  int32_t type = 0;
  int32_t patchsize = 0;
  uint32_t blocks = 0;

  // The errno of the call that made a step fail; 0 when none did (a short
  // read at the end of a file, a write error the stream kept from earlier).
  int error = 0;
};

// The 12-byte header of a new file; file_count 1, entry_pos 12.
step_status create_patch_file(entry_context& e);
// Computes old_crc and verifies magic, total CRC and the chain of entries
// of the existing file, refusing a second entry for the same old file;
// writes nothing. Sets file_count (stored count + 1) and entry_pos (the end).
step_status check_patch_file(entry_context& e);
// When appending, first the existing bytes into the result; then the
// provisional entry header at entry_pos. No write is examined here.
void begin_entry(entry_context& e);
// Closes the written stream (any write that failed on it fails the close),
// reopens `result` with "r+b" into e.patch and writes the count and the
// final entry header. CRCold and CRCnew are those of the loaded bytes. The
// new file is read once more, and so is the old one unless its CRC is known
// already (check_patch_file read it); one that reads otherwise has changed.
step_status finish_entry(entry_context& e, const replacement& result);
// Re-reads the magic, stores the total CRC, flushes and syncs the result
// and re-reads the count into file_count.
step_status final_check(entry_context& e);
// The table of entries through the console.
step_status print_summary(entry_context& e);
