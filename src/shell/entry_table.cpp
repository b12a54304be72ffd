/*
 * Prints to standard output, piece by piece, a head and then rows whose field widths match the
 * title line.
 */
#include "shell/entry_table.h"

#include "format/container_layout.h"
#include "shell/console_text.h"

void print_entry_table_head(const char* patch_name, uint32_t count) {
  put_text(" File ");
  put_text(patch_name);
  put_text(" contains patches for ");
  // Going through int32_t makes a stored 0xFFFFFFFF print as -1, also where long has 64 bits.
  put_decimal(long(int32_t(count)));
  put_text(count == 1 ? " file.\n" : " files.\n");
  put_text(" filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n");
}

void print_entry_table_row(const entry_row& row) {
  put_decimal(long(row.filesize), 9);
  put_text(" | ");
  put_hex(row.crc_old, 8);
  put_text(" | ");
  put_hex(row.crc_new, 8);
  put_text(" |");
  put_decimal(long(row.type), 5);
  put_text(" |");
  put_decimal(long(row.patchsize), 10);
  put_text(" |");
  put_unsigned(row.blocks & blocks_count_mask, 8);
  put_text("\n");
}
