// The context of the library's calls: the caller's progress callback, the
// cancel request and the text of the last outcome. A call begins with
// begin_call and ends through finish, which records its status and text.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "api/morlaxen.h"

struct mlx_context {
  mlx_progress_fn progress = nullptr;
  void* user = nullptr;
  // Lock-free, so that mlx_cancel may come from a signal handler.
  std::atomic<bool> cancel_requested{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  int last_percent = -1;   // what the callback was last told in this call
  bool cancelled = false;  // the callback asked to stop
  char message[256] = {};
};

// Readies the context for a new call.
void begin_call(mlx_context& ctx);

// Records the outcome; `text` may be a printf format for the arguments
// (null: the status's own text). Returns `status`.
mlx_status finish(mlx_context& ctx, mlx_status status, const char* text = nullptr, ...);

// Tells the callback the share done (0 to 100), once per value and never
// less than before; false once the call is to stop.
bool report_progress(mlx_context& ctx, int percent);
// Whether the call is to stop, without telling anything; a stop asked for
// by mlx_cancel is taken here and used up.
bool stop_requested(mlx_context& ctx);

// The percentage of `done` out of `total`, 0 to 100 (100 for an empty total).
inline int percent_of(uint64_t done, uint64_t total) {
  return total ? int(done >= total ? 100 : done * 100 / total) : 100;
}
