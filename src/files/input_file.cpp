#include "files/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "files/file_lock.h"

namespace {

constexpr size_t largest_file = size_t(largest_loadable);

load_status open_once(const char* name, bool follow_links, input_file& f, int& error) {
  struct stat named;
  if ((follow_links ? stat(name, &named) : lstat(name, &named)) != 0) {
    error = errno;
    return load_status::cannot_open;
  }
  if (!S_ISREG(named.st_mode)) return load_status::not_regular;
  // O_NONBLOCK: should the name have become a pipe since, open does not wait.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  f.fd = open(name, flags);
  if (f.fd < 0) {
    error = errno;
    return errno == ELOOP ? load_status::not_regular : load_status::cannot_open;
  }
  if (fstat(f.fd, &f.st) != 0 || !S_ISREG(f.st.st_mode)) {
    error = errno;
    close_input(f);
    return error ? load_status::cannot_open : load_status::not_regular;
  }
  fcntl(f.fd, F_SETFL, fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  return load_status::ok;
}

// Reads from `offset` on, or from where the descriptor stands when it is
// negative, until `size` bytes or the end.
bool read_fully(int fd, uint8_t* to, size_t size, off_t offset, size_t& done, int& error) {
  while (done < size) {
    ssize_t n = offset < 0 ? read(fd, to + done, size - done)
                           : pread(fd, to + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    if (n == 0) return true;
    done += size_t(n);
  }
  return true;
}

// A pipe has no size: the buffer grows until the stream ends, to one byte
// past the largest file so that a larger one is seen.
load_status load_stream(int fd, std::vector<uint8_t>& data, int& error) {
  size_t done = 0;
  for (;;) {
    size_t grown = data.size() + data.size() / 2 + 65536;
    data.resize(grown < largest_file + 1 ? grown : largest_file + 1);
    if (!read_fully(fd, data.data(), data.size(), -1, done, error)) return load_status::read_error;
    if (done > largest_file) return load_status::too_large;
    if (done < data.size()) break;
  }
  data.resize(done);
  return load_status::ok;
}

}  // namespace

load_status open_input(const char* name, bool lock, bool follow_links, input_file& f, int& error) {
  error = 0;
  f = input_file{};
  for (;;) {
    load_status s = open_once(name, follow_links, f, error);
    if (s != load_status::ok || !lock) return s;
    // A file that was replaced while this run waited is not the one named.
    if (lock_named_file(name, f.fd, f.fd, false)) return load_status::ok;
    close_input(f);
  }
}

input_file standard_input() {
  input_file f;
  f.fd = STDIN_FILENO;
  f.standard_input = true;
  fstat(f.fd, &f.st);
  return f;
}

load_status input_size(int fd, int64_t& size, int& error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    return load_status::read_error;
  }
  if (uint64_t(st.st_size) > largest_file) return load_status::too_large;
  size = int64_t(st.st_size);
  return load_status::ok;
}

load_status read_input(int fd, uint8_t* to, size_t size, int& error) {
  error = 0;
  size_t done = 0;
  if (!read_fully(fd, to, size, 0, done, error) || done != size)
    return load_status::read_error;  // error 0: the file shrank while it was read
  return load_status::ok;
}

load_status load_input(const input_file& f, std::vector<uint8_t>& data, int& error) {
  error = 0;
  try {
    data.clear();
    if (f.standard_input) return load_stream(f.fd, data, error);
    if (uint64_t(f.st.st_size) > largest_file) return load_status::too_large;
    data.resize(size_t(f.st.st_size));
    return read_input(f.fd, data.data(), data.size(), error);
  } catch (const std::bad_alloc&) {
    return load_status::no_memory;
  }
}

void close_input(input_file& f) {
  if (f.fd >= 0 && !f.standard_input) close(f.fd);
  f.fd = -1;
}
