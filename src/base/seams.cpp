/*
 * Wraps allocation, stream writes, temporary files, fsync and fsetxattr so that a chosen call can
 * be made to fail. Those wrappers count their calls in the one shared seam_plan through
 * should_fail, then either return the failure value or call the real function. An injected write
 * failure leaves no trace in the FILE itself, so the stream is noted in failed_streams, where
 * seam_ferror and seam_fclose look it up.
 */
#include "base/seams.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

seam_plan& seam_control() {
  static seam_plan plan;
  return plan;
}

// The passes of AUTO allocate on threads of their own, so the counters are
// counted atomically; a plan is set by test code before any thread starts.
static bool should_fail(long& counter, long fail_at, bool sticky, long* count = nullptr) {
  // The number of this call, counted from 1 and even when nothing is armed. With fail_at 3 the
  // third call fails; with sticky the fourth and later ones do too.
  const long n = std::atomic_ref<long>(counter).fetch_add(1, std::memory_order_relaxed) + 1;
  if (count) *count = n;
  if (fail_at <= 0) return false;
  return sticky ? n >= fail_at : n == fail_at;
}

static bool alloc_fails(seam_plan& p) {
  long n = 0;
  if (!should_fail(p.allocs, p.fail_alloc_at, p.alloc_sticky, &n)) return false;
  // With fail_alloc_at 2, alloc_sticky set and fail_alloc_until 4, calls 2, 3 and 4 fail and call
  // 5 goes through again.
  return p.fail_alloc_until <= 0 || n <= p.fail_alloc_until;
}

void* seam_malloc(size_t size) {
  seam_plan& p = seam_control();
  if (alloc_fails(p)) return nullptr;
  // malloc(0) may return null, which a caller would take for a lack of memory, so one byte is
  // asked for instead.
  return std::malloc(size == 0 ? 1 : size);
}

void* seam_calloc(size_t count, size_t size) {
  seam_plan& p = seam_control();
  if (alloc_fails(p)) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

// Streams on which an injected write failed; a run has at most a handful open.
static FILE* failed_streams[16];

static bool marked_failed(FILE* stream) {
  for (FILE* f : failed_streams)
    if (f == stream) return true;
  return false;
}

static void mark_failed(FILE* stream) {
  if (marked_failed(stream)) return;
  for (FILE*& f : failed_streams)
    if (f == nullptr) {
      f = stream;
      return;
    }
}

size_t seam_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  seam_plan& p = seam_control();
  if (should_fail(p.writes, p.fail_write_at, p.write_sticky)) {
    mark_failed(stream);
    return 0;
  }
  return std::fwrite(data, size, count, stream);
}

int seam_ferror(FILE* stream) { return std::ferror(stream) || marked_failed(stream); }

int seam_fclose(FILE* stream) {
  bool failed = marked_failed(stream);
  // The slot is emptied because a stream opened later may get the same FILE address and would
  // inherit the failure.
  for (FILE*& f : failed_streams)
    if (f == stream) f = nullptr;
  int rc = std::fclose(stream);
  return failed ? EOF : rc;
}

FILE* seam_tmpfile() {
  seam_plan& p = seam_control();
  if (should_fail(p.tmpfiles, p.fail_tmpfile_at, false)) return nullptr;
  return std::tmpfile();
}

int seam_fsync(int fd) {
  seam_plan& p = seam_control();
  if (should_fail(p.fsyncs, p.fail_fsync_at, false)) return errno = EIO, -1;
  return fsync(fd);
}

int seam_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  seam_plan& p = seam_control();
  if (should_fail(p.fsetxattrs, p.fail_fsetxattr_at, false)) return errno = EIO, -1;
  return fsetxattr(fd, name, value, size, flags);
}
