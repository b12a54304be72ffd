// mlx_apply, mlx_check and their descriptor forms: rebuild_for with the
// output in a buffer, on a descriptor, or nowhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/context.h"
#include "api/rebuild.h"
#include "api/whole_file.h"
#include "base/seams.h"

namespace {

// Owns the new file while it is being built. The destructor frees it on each failing path and on
// an exception; mlx_apply sets data to null once the caller has the pointer. size counts the bytes
// taken so far, not the bytes reserved.
struct buffer_output {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~buffer_output() { std::free(data); }
};

bool reserve_buffer(void* context, size_t size) {
  buffer_output& b = *static_cast<buffer_output*>(context);
  // An empty new file still asks for one byte, because malloc(0) may return null and that would
  // read as a memory shortage.
  b.data = static_cast<uint8_t*>(seam_malloc(size ? size : 1));
  return b.data != nullptr;
}

bool take_into_buffer(void* context, const uint8_t* data, size_t size) {
  buffer_output& b = *static_cast<buffer_output*>(context);
  // No room is checked here: the pieces together must not exceed the size given to reserve_buffer.
  std::memcpy(b.data + b.size, data, size);
  b.size += size;
  return true;
}

// The new file goes out in blocks: a stream's copies and literal runs are
// often only a few bytes long.
constexpr size_t descriptor_block = 1 << 16;

// The block is owned, the descriptor only borrowed: the destructor never closes fd. used stays
// within descriptor_block.
struct descriptor_output {
  int fd = -1;
  uint8_t* block = nullptr;
  size_t used = 0;
  ~descriptor_output() { std::free(block); }
};

// write may take fewer bytes than offered, so the loop goes on from where it stopped. An
// interrupted call is repeated; a return of 0 counts as failure, or the loop could spin forever.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The new file's size is ignored: one block of fixed size serves any length.
bool reserve_block(void* context, size_t) {
  descriptor_output& d = *static_cast<descriptor_output*>(context);
  d.block = static_cast<uint8_t*>(seam_malloc(descriptor_block));
  return d.block != nullptr;
}

bool take_into_descriptor(void* context, const uint8_t* data, size_t size) {
  descriptor_output& d = *static_cast<descriptor_output*>(context);
  // Pending bytes go out before the new piece, which keeps the file in order. With 65000 bytes
  // used, a piece of 1000 would make 66000, over 65536, so the 65000 are written and the piece
  // starts the block again. A piece of 536 fills it exactly and stays.
  if (d.used + size > descriptor_block) {
    if (!write_all(d.fd, d.block, d.used)) return false;
    d.used = 0;
  }
  // The block is empty here, since pending bytes plus a piece this large would have been flushed
  // above. Writing directly therefore keeps the order and avoids a copy past the block's end.
  if (size >= descriptor_block) return write_all(d.fd, data, size);
  std::memcpy(d.block + d.used, data, size);
  d.used += size;
  return true;
}

// Writes the last, partly filled block, without which the file would lose its tail. The descriptor
// itself stays open for the caller.
bool close_descriptor(void* context) {
  descriptor_output& d = *static_cast<descriptor_output*>(context);
  const bool written = write_all(d.fd, d.block, d.used);
  d.used = 0;
  return written;
}

// fstat fails on a number that is not an open descriptor. It does not tell whether the descriptor
// is writable; that shows at the first write.
bool open_descriptor(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0;
}

const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

}  // namespace

extern "C" {

MLX_API mlx_status mlx_apply(mlx_context* ctx, const void* patch, size_t patch_size,
                             const void* old_data, size_t old_size, void** new_data,
                             size_t* new_size) {
  // Without a context there is nowhere to record a text, so this status bypasses finish.
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  if (!new_data || !new_size) return finish(*ctx, MLX_E_ARGUMENT);
  *new_data = nullptr;
  *new_size = 0;
  // A null pointer with size 0 passes as an empty file. The outputs are cleared before this test,
  // so a refusal here leaves them null and 0.
  if ((!patch && patch_size) || (!old_data && old_size)) return finish(*ctx, MLX_E_ARGUMENT);
  try {
    buffer_output buffer;
    const rebuild_output out{reserve_buffer, take_into_buffer, nullptr, &buffer};
    const mlx_status s =
        rebuild_for(*ctx, bytes_of(patch), patch_size, bytes_of(old_data), old_size, out, nullptr);
    // On any other status, MLX_ALREADY_NEW included, the outputs stay null and 0.
    if (s == MLX_OK) {
      *new_data = buffer.data;
      *new_size = buffer.size;
      // Ownership passes to the caller, who releases the memory with mlx_free; without this line
      // the destructor would free it too.
      buffer.data = nullptr;
    }
    return s;
  } catch (const std::bad_alloc&) {
    // An exception must not cross the C boundary, so a shortage becomes a status.
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

MLX_API mlx_status mlx_apply_fd(mlx_context* ctx, int patch_fd, int old_fd, int new_fd) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  // Tested before the loads, so a bad output descriptor fails before either input is read.
  if (!open_descriptor(new_fd)) return finish(*ctx, MLX_E_ARGUMENT);
  try {
    whole_file patch, old_file;
    if (mlx_status s = load_descriptor(patch_fd, patch); s != MLX_OK) return finish(*ctx, s);
    if (mlx_status s = load_descriptor(old_fd, old_file); s != MLX_OK) return finish(*ctx, s);
    descriptor_output descriptor;
    descriptor.fd = new_fd;
    const rebuild_output out{reserve_block, take_into_descriptor, close_descriptor, &descriptor};
    return rebuild_for(*ctx, patch.data, patch.size, old_file.data, old_file.size, out, nullptr);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

MLX_API mlx_status mlx_check(mlx_context* ctx, const void* patch, size_t patch_size,
                             const void* old_data, size_t old_size, mlx_entry* found) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  if ((!patch && patch_size) || (!old_data && old_size)) return finish(*ctx, MLX_E_ARGUMENT);
  try {
    return rebuild_for(*ctx, bytes_of(patch), patch_size, bytes_of(old_data), old_size,
                       rebuild_output{}, found);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

MLX_API mlx_status mlx_check_fd(mlx_context* ctx, int patch_fd, int old_fd, mlx_entry* found) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  try {
    whole_file patch, old_file;
    if (mlx_status s = load_descriptor(patch_fd, patch); s != MLX_OK) return finish(*ctx, s);
    if (mlx_status s = load_descriptor(old_fd, old_file); s != MLX_OK) return finish(*ctx, s);
    return rebuild_for(*ctx, patch.data, patch.size, old_file.data, old_file.size, rebuild_output{},
                       found);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

}  // extern "C"
