/*
 * Fills a whole_file from a descriptor or from memory. load_descriptor sends a regular file, whose
 * size fstat already gives, to one exact allocation, and anything else to a buffer that grows
 * until the input ends; both read through read_up_to. The size field is set only on success, while
 * data may already hold a buffer after a failure, which the destructor then frees. Pass a fresh
 * whole_file, since load_regular and copy_bytes assign data without freeing what was there.
 */
#include "api/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/seams.h"

whole_file::~whole_file() { std::free(data); }

namespace {

// Reads until `size` bytes are there or the end comes; false on an error.
bool read_up_to(int fd, uint8_t* into, size_t size, off_t at, bool positioned, size_t& done) {
  done = 0;
  while (done < size) {
    // pread takes its own offset, so a regular file is read from byte 0 wherever the descriptor
    // stands. Pipes and sockets have no offsets and need plain read.
    const ssize_t n = positioned ? pread(fd, into + done, size - done, at + off_t(done))
                                 : read(fd, into + done, size - done);
    // A signal that arrives before any byte does is no error; the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += size_t(n);
  }
  return true;
}

mlx_status load_regular(int fd, size_t size, whole_file& out) {
  if (size > largest_file) return MLX_E_TOO_LARGE;
  out.data = static_cast<uint8_t*>(seam_malloc(size + 1));
  if (!out.data) return MLX_E_NO_MEMORY;
  size_t done = 0;
  if (!read_up_to(fd, out.data, size, 0, true, done)) return MLX_E_READ;
  // A file that shrank while it was read is not the file that was measured.
  if (done != size) return MLX_E_READ;
  out.data[size] = 0;
  out.size = size;
  return MLX_OK;
}

mlx_status load_stream(int fd, whole_file& out) {
  size_t capacity = 0, size = 0;
  for (;;) {
    // Also true on the first round (0 == 0), so even an empty stream gets a buffer for its final
    // zero. Capacities run 65536, 131072, 262144 and so on.
    if (size == capacity) {
      const size_t more = capacity < 65536 ? 65536 : capacity;
      if (capacity > largest_file) return MLX_E_TOO_LARGE;
      uint8_t* bigger = static_cast<uint8_t*>(seam_malloc(capacity + more + 1));
      if (!bigger) return MLX_E_NO_MEMORY;
      if (size) std::memcpy(bigger, out.data, size);
      std::free(out.data);
      out.data = bigger;
      capacity += more;
    }
    size_t done = 0;
    if (!read_up_to(fd, out.data + size, capacity - size, 0, false, done)) return MLX_E_READ;
    size += done;
    if (size > largest_file) return MLX_E_TOO_LARGE;
    // read_up_to stops short only at the end of the input, so room left over means the end. A
    // stream of exactly 65536 bytes goes round once more, grows to 131072 and reads 0 bytes there.
    if (size < capacity) break;
  }
  out.data[size] = 0;
  out.size = size;
  return MLX_OK;
}

}  // namespace

mlx_status load_descriptor(int fd, whole_file& out) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return MLX_E_ARGUMENT;
  if (S_ISREG(st.st_mode)) return load_regular(fd, size_t(st.st_size), out);
  return load_stream(fd, out);
}

mlx_status copy_bytes(const void* data, size_t size, whole_file& out) {
  if (size > largest_file) return MLX_E_TOO_LARGE;
  if (size && !data) return MLX_E_ARGUMENT;
  out.data = static_cast<uint8_t*>(seam_malloc(size + 1));
  if (!out.data) return MLX_E_NO_MEMORY;
  if (size) std::memcpy(out.data, data, size);
  out.data[size] = 0;
  out.size = size;
  return MLX_OK;
}
