/*
 * Prints the heading and the rows of a table of patch entries; the widths in the two formats match
 * column by column, so they must be changed together.
 */
#include "cli/entry_table.h"

#include <cstdio>

#include "patchfile/layout.h"

void print_entry_table_head(const char* patch_name, uint32_t count) {
  std::printf(
      " File %s contains patches for %ld file%s.\n"
      " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n",
      patch_name, long(int32_t(count)), count == 1 ? "" : "s");
}

void print_entry_table_row(const entry_row& row) {
  // blocks is masked before printing, so bits outside blocks_count_mask do not show up in the
  // number.
  std::printf("%9ld | %08lx | %08lx |%5ld |%10ld |%8lu\n", long(row.filesize),
              static_cast<unsigned long>(row.crc_old), static_cast<unsigned long>(row.crc_new),
              long(row.type), long(row.patchsize),
              static_cast<unsigned long>(row.blocks & blocks_count_mask));
}
