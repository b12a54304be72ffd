// The table of a patch file's entries, as Morlaxen's summary and Quorin's
// LIST print it: a head line with the count, the column titles, then one
// row per entry.
#pragma once
#include <cstdint>

struct entry_row {
  int32_t filesize = 0;
  uint32_t crc_old = 0;
  uint32_t crc_new = 0;
  int32_t type = 0;
  int32_t patchsize = 0;
  uint32_t blocks = 0;  // the stored word; bit 31 is not shown
};

// `count` as stored in the patch file, shown signed.
void print_entry_table_head(const char* patch_name, uint32_t count);
void print_entry_table_row(const entry_row& row);
