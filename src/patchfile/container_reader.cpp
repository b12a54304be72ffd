/*
 * Checks the bytes of a patch with its CRC before following the chain, in which each patchsize
 * leads to the next entry header. A stop_at hook can end that walk early with the status still ok,
 * so a caller that sets one has to look at stopped_at as well. find_entry then searches the
 * finished list, and the last two functions turn a status into text.
 */
#include "patchfile/container_reader.h"

#include "format/container_layout.h"
#include "patchfile/crc.h"

patch_listing read_patch_file(const uint8_t* data, size_t size, const patch_check_hooks& hooks) {
  patch_listing out;
  auto fail = [&out](patch_status s) {
    out.status = s;
    return out;
  };
  if (size < 4) return fail(patch_status::unexpected_end);
  uint32_t magic = get_be32(data);
  // The unsigned difference wraps to a huge value for a magic below patch_magic_tag, so one
  // comparison covers both ends of the range.
  if (magic != patch_magic)
    return fail(magic - patch_magic_tag <= 255 ? patch_status::bad_version
                                               : patch_status::not_patchfile);
  if (size < 8) return fail(patch_status::unexpected_end);
  if (hooks.crc_begins) hooks.crc_begins(hooks.context);
  if (get_be32(data + 4) != crc_memory(data + 8, size - 8)) return fail(patch_status::crc_error);
  if (hooks.crc_done) hooks.crc_done(hooks.context);
  if (size < size_t(header_size)) return fail(patch_status::unexpected_end);
  out.file_count = get_be32(data + 8);

  uint64_t pos = header_size;
  // A 64-bit k can pass even a file_count of 0xFFFFFFFF; a count too large for the file ends at
  // the size checks.
  for (uint64_t k = 1; k <= out.file_count; ++k) {
    // The first three words decide whether the walk stops here; a whole
    // header then follows from the size checks, since patchsize >= 20.
    if (pos + 4 * (word_crc_old + 1) > size) return fail(patch_status::unexpected_end);
    const uint8_t* p = data + pos;
    patch_entry e;
    e.entry_pos = int32_t(pos);
    e.patchsize = int32_t(get_be32(p));
    e.filesize = int32_t(get_be32(p + 4 * word_filesize));
    e.crc_old = get_be32(p + 4 * word_crc_old);
    if (hooks.stop_at && hooks.stop_at(hooks.context, e.filesize, e.crc_old)) {
      // This entry is not in the list, so stopped_at is one past its last index.
      out.stopped_at = int(out.entries.size());
      return out;
    }
    // A stored patchsize with its top bit set is negative here and fails, so the cast below widens
    // a positive value: at 12 with patchsize 20, next is 36.
    if (e.patchsize < entry_fixed_patchsize) return fail(patch_status::unexpected_end);
    uint64_t next = pos + 4 + uint64_t(e.patchsize);
    if (next > size) return fail(patch_status::unexpected_end);
    e.crc_new = get_be32(p + 4 * word_crc_new);
    e.type = int32_t(get_be32(p + 4 * word_type));
    e.blocks = get_be32(p + 4 * word_blocks) & blocks_count_mask;
    out.entries.push_back(e);
    pos = next;
  }
  if (pos != size) return fail(patch_status::unexpected_end);
  return out;
}

int find_entry(const patch_listing& listing, int32_t filesize, uint32_t crc_old) {
  for (size_t i = 0; i < listing.entries.size(); ++i)
    if (listing.entries[i].filesize == filesize && listing.entries[i].crc_old == crc_old)
      return int(i);
  return -1;
}

const char* patch_status_text(patch_status status) {
  switch (status) {
    case patch_status::ok: return "";
    case patch_status::bad_version: return "Bad patchfile version.";
    case patch_status::not_patchfile: return "File %s is not a Morlaxen patchfile.\n";
    case patch_status::crc_error: return "Bad patchfile (CRC error).";
    case patch_status::unexpected_end: return "Bad patchfile (unexpected end of file)";
  }
  return "";
}

std::string patch_status_message(patch_status status, const char* patch_name) {
  if (status == patch_status::ok) return "";
  std::string text = patch_status_text(status);
  if (status != patch_status::not_patchfile) return text + "\n";
  // Replaced rather than printed through the format, so a % in the name stays as it is.
  text.replace(text.find("%s"), 2, patch_name ? patch_name : "");
  return text;
}
