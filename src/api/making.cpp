// mlx_make and mlx_make_fd: the container around code_entry_stream, with
// the checks and bytes of Morlaxen's container steps. The new patch file is
// built whole in memory: the existing bytes (or a new header), the entry
// header, the delta stream; then the header words that only then are known.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/context.h"
#include "api/entry_coding.h"
#include "api/listing.h"
#include "api/whole_file.h"
#include "base/seams.h"
#include "coder/byte_sink.h"
#include "format/container_layout.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"

namespace {

const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

// The checks of an existing patch file in the order Morlaxen makes them:
// magic, total CRC, then the chain of entries, each tested for the old file
// before the walk goes on past it.
mlx_status check_for_append(mlx_context& ctx, const uint8_t* patch, size_t size, int32_t old_size,
                            uint32_t old_crc, uint32_t& file_count) {
  const patch_listing listing = read_patch_file(patch, size);
  switch (listing.status) {
    case patch_status::ok:
    case patch_status::unexpected_end: break;
    case patch_status::bad_version: return finish(ctx, MLX_E_BAD_VERSION);
    case patch_status::not_patchfile:
      return finish(ctx, MLX_E_NOT_PATCHFILE, "The data is not a Morlaxen patchfile.");
    case patch_status::crc_error: return finish(ctx, MLX_E_CRC);
  }
  for (const patch_entry& e : listing.entries)
    if (e.crc_old == old_crc && e.filesize == old_size)
      return finish(ctx, MLX_E_DUPLICATE, "Patches for the old file already in the patch file.");
  if (listing.status != patch_status::ok) return finish(ctx, MLX_E_TRUNCATED);
  file_count = listing.file_count;
  return MLX_OK;
}

void put_words(uint8_t* at, const uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) put_be32(at + 4 * i, words[i]);
}

// The whole new patch file, `entry_pos` telling where the new entry begins.
struct made_file {
  uint8_t* data = nullptr;
  size_t size = 0;
  int32_t entry_pos = 0;
  ~made_file() { std::free(data); }
};

mlx_status make_file(mlx_context& ctx, int mode, int vary, unsigned flags, const void* old_data,
                     size_t old_size, const void* new_data, size_t new_size, const uint8_t* patch,
                     size_t patch_size, made_file& made, mlx_entry* entry) {
  if (mode < MLX_MODE_AUTO || mode > MLX_MODE_QUICK || (flags & ~MLX_DEEP))
    return finish(ctx, MLX_E_ARGUMENT, "Mode %d not available.", mode);
  if (old_size > largest_file || new_size > largest_file || patch_size > largest_file)
    return finish(ctx, MLX_E_TOO_LARGE);
  whole_file old_file, new_file, patch_file;
  if (mlx_status s = copy_bytes(old_data, old_size, old_file); s != MLX_OK) return finish(ctx, s);
  if (mlx_status s = copy_bytes(new_data, new_size, new_file); s != MLX_OK) return finish(ctx, s);
  const uint32_t old_crc = crc_memory(old_file.data, old_file.size);
  const uint32_t new_crc = crc_memory(new_file.data, new_file.size);

  uint32_t file_count = 0;
  if (patch_size > 0) {
    if (mlx_status s =
            check_for_append(ctx, patch, patch_size, int32_t(old_size), old_crc, file_count);
        s != MLX_OK)
      return s;
    if (mlx_status s = copy_bytes(patch, patch_size, patch_file); s != MLX_OK)
      return finish(ctx, s);
  }
  const int32_t entry_pos = patch_size > 0 ? int32_t(patch_size) : header_size;

  // The existing bytes or the new header, and the provisional entry header;
  // room for a delta stream of a quarter of the new file to begin with.
  const size_t start = size_t(entry_pos) + entry_header_size;
  const size_t capacity = start + new_size / 4 + 4096;
  uint8_t* buffer = static_cast<uint8_t*>(seam_malloc(capacity));
  if (!buffer) return finish(ctx, MLX_E_NO_MEMORY);
  if (patch_size > 0) {
    std::memcpy(buffer, patch, patch_size);
  } else {
    const uint32_t header[] = {patch_magic, 0, 0};
    put_words(buffer, header, 3);
  }
  std::memset(buffer + entry_pos, 0, entry_header_size);
  byte_sink out = memory_sink(buffer, start, capacity);

  entry_request request;
  request.mode = coding_mode(mode);
  request.vary = program_vary(vary);
  request.deep = (flags & MLX_DEEP) != 0;
  request.old_data = old_file.data;
  request.old_size = int32_t(old_size);
  request.new_data = new_file.data;
  request.new_size = int32_t(new_size);
  request.patch_data = patch_size > 0 ? patch_file.data : nullptr;
  request.patch_size = int32_t(patch_size);
  request.entry_pos = entry_pos;
  entry_coded coded;
  const mlx_status coding = code_entry_stream(ctx, request, out, coded);
  made.data = out.buffer;  // the sink's memory is ours, also after a failure
  if (coding != MLX_OK) return coding;
  if (out.failed) return finish(ctx, MLX_E_NO_MEMORY);
  if (out.used != start + size_t(coded.patchsize - entry_fixed_patchsize))
    return finish(ctx, MLX_E_INTERNAL, "The delta stream is not the size its coder counted.");
  made.size = out.used;
  made.entry_pos = entry_pos;

  const uint32_t words[entry_word_count] = {
      uint32_t(coded.patchsize),       uint32_t(old_size), old_crc, new_crc, uint32_t(coded.type),
      coded.blocks & blocks_count_mask};
  put_words(made.data + entry_pos, words, entry_word_count);
  put_be32(made.data + 8, file_count + 1);
  put_be32(made.data + 4, crc_memory(made.data + 8, made.size - 8));
  if (entry) {
    patch_entry e;
    e.entry_pos = entry_pos;
    e.patchsize = coded.patchsize;
    e.filesize = int32_t(old_size);
    e.crc_old = old_crc;
    e.crc_new = new_crc;
    e.type = coded.type;
    e.blocks = coded.blocks & blocks_count_mask;
    *entry = entry_of(made.data, e);
  }
  if (!report_progress(ctx, 100)) return finish(ctx, MLX_E_CANCELLED);
  return finish(ctx, MLX_OK);
}

bool write_at(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

// Puts back the size the file had; what cannot be put back stays, and the
// call fails either way.
void cut_back(int fd, size_t size) {
  while (ftruncate(fd, off_t(size)) != 0 && errno == EINTR) {
  }
}

// The new entry after the end of the file as it was, then the header: the
// file reads as it was until its header words are rewritten. A failure
// puts back what it can.
mlx_status append_to_descriptor(mlx_context& ctx, int fd, const made_file& made, size_t old_size,
                                const uint8_t* old_bytes) {
  const bool created = old_size == 0;
  const size_t from = created ? 0 : size_t(made.entry_pos);
  if (!write_at(fd, made.data + from, made.size - from, off_t(from))) {
    const int error = errno;
    cut_back(fd, old_size);
    return finish(ctx, MLX_E_WRITE, "Error while writing the patch file: %s.",
                  std::strerror(error));
  }
  if (!created && !write_at(fd, made.data + 4, 8, 4)) {
    const int error = errno;
    if (write_at(fd, old_bytes + 4, 8, 4)) cut_back(fd, old_size);
    return finish(ctx, MLX_E_WRITE, "Error while writing the patch file: %s.",
                  std::strerror(error));
  }
  return finish(ctx, MLX_OK);
}

}  // namespace

extern "C" {

MLX_API mlx_status mlx_make(mlx_context* ctx, int mode, int vary, unsigned flags,
                            const void* old_data, size_t old_size, const void* new_data,
                            size_t new_size, const void* patch, size_t patch_size, void** out,
                            size_t* out_size, mlx_entry* made) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  if (!out || !out_size) return finish(*ctx, MLX_E_ARGUMENT);
  *out = nullptr;
  *out_size = 0;
  if ((!old_data && old_size) || (!new_data && new_size) || (!patch && patch_size))
    return finish(*ctx, MLX_E_ARGUMENT);
  try {
    made_file file;
    const mlx_status s = make_file(*ctx, mode, vary, flags, old_data, old_size, new_data, new_size,
                                   bytes_of(patch), patch_size, file, made);
    if (s == MLX_OK) {
      *out = file.data;
      *out_size = file.size;
      file.data = nullptr;
    }
    return s;
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

MLX_API mlx_status mlx_make_fd(mlx_context* ctx, int mode, int vary, unsigned flags,
                               const void* old_data, size_t old_size, const void* new_data,
                               size_t new_size, int patch_fd, mlx_entry* made) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  if ((!old_data && old_size) || (!new_data && new_size)) return finish(*ctx, MLX_E_ARGUMENT);
  struct stat st;
  if (patch_fd < 0 || fstat(patch_fd, &st) != 0 || !S_ISREG(st.st_mode))
    return finish(*ctx, MLX_E_ARGUMENT, "The patch file's descriptor is no regular file.");
  try {
    whole_file patch;
    if (mlx_status s = load_descriptor(patch_fd, patch); s != MLX_OK) return finish(*ctx, s);
    made_file file;
    const mlx_status s = make_file(*ctx, mode, vary, flags, old_data, old_size, new_data, new_size,
                                   patch.data, patch.size, file, made);
    if (s != MLX_OK) return s;
    return append_to_descriptor(*ctx, patch_fd, file, patch.size, patch.data);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

}  // extern "C"
