/*
 * Keeps the state of one library call: progress, cancellation and the outcome's text. begin_call
 * resets it, report_progress and stop_requested turn a stop from the callback or from mlx_cancel
 * into the cancelled flag, and finish writes the text that mlx_message returns. Once set,
 * cancelled holds until the next begin_call.
 */
#include "api/context.h"

#include <cstdarg>
#include <cstdio>
#include <new>

// cancel_requested is deliberately left alone: a cancel that arrives between calls stops the next
// one at its first poll.
void begin_call(mlx_context& ctx) {
  ctx.last_percent = -1;
  ctx.cancelled = false;
  ctx.message[0] = 0;
}

mlx_status finish(mlx_context& ctx, mlx_status status, const char* text, ...) {
  // The status's text then serves as the printf format, so the texts in mlx_status_text must hold
  // no bare percent sign.
  if (!text) text = status == MLX_OK ? "" : mlx_status_text(status);
  va_list args;
  va_start(args, text);
  // A longer text is cut to 255 characters and still ends in a zero.
  std::vsnprintf(ctx.message, sizeof ctx.message, text, args);
  va_end(args);
  return status;
}

bool stop_requested(mlx_context& ctx) {
  if (ctx.cancelled) return true;
  // The exchange reads and clears the request in one step, so one mlx_cancel stops one call and a
  // request arriving meanwhile is not lost.
  if (ctx.cancel_requested.exchange(false, std::memory_order_acq_rel)) ctx.cancelled = true;
  return ctx.cancelled;
}

bool report_progress(mlx_context& ctx, int percent) {
  if (stop_requested(ctx)) return false;
  // After 40, another 40 or a 35 is skipped and 41 is told. Starting from -1 lets 0 through.
  if (percent <= ctx.last_percent) return true;
  ctx.last_percent = percent;
  if (ctx.progress && ctx.progress(ctx.user, percent) != 0) ctx.cancelled = true;
  return !ctx.cancelled;
}

extern "C" {

MLX_API mlx_context* mlx_context_new(void) { return new (std::nothrow) mlx_context; }

MLX_API void mlx_context_free(mlx_context* ctx) { delete ctx; }

MLX_API void mlx_set_progress(mlx_context* ctx, mlx_progress_fn progress, void* user) {
  if (!ctx) return;
  ctx->progress = progress;
  ctx->user = user;
}

MLX_API void mlx_cancel(mlx_context* ctx) {
  if (ctx) ctx->cancel_requested.store(true, std::memory_order_release);
}

// The text lives in the context: the next call overwrites it and mlx_context_free ends it.
MLX_API const char* mlx_message(const mlx_context* ctx) { return ctx ? ctx->message : ""; }

MLX_API const char* mlx_version(void) { return "1.0"; }

MLX_API const char* mlx_status_text(mlx_status status) {
  switch (status) {
    case MLX_OK: return "ok";
    case MLX_ALREADY_NEW: return "the old file is already the new file of an entry";
    case MLX_E_ARGUMENT: return "invalid argument";
    case MLX_E_NO_MEMORY: return "Not enough memory";
    case MLX_E_READ: return "Error while reading";
    case MLX_E_WRITE: return "Error while writing";
    case MLX_E_TOO_LARGE: return "file too large (the format's sizes are below 2 GiB)";
    case MLX_E_NOT_PATCHFILE: return "not a Morlaxen patchfile";
    case MLX_E_BAD_VERSION: return "Bad patchfile version.";
    case MLX_E_CRC: return "Bad patchfile (CRC error).";
    case MLX_E_TRUNCATED: return "Bad patchfile (unexpected end of file)";
    case MLX_E_NO_ENTRY: return "no patches for the old file";
    case MLX_E_BAD_STREAM: return "bad delta stream";
    case MLX_E_MISMATCH: return "the rebuilt file does not match its CRC";
    case MLX_E_DUPLICATE: return "patches for the old file are already in the patch file";
    case MLX_E_CANCELLED: return "cancelled";
    case MLX_E_INTERNAL: return "internal error";
    case MLX_E_REFUSED: return "paths neither old nor new: nothing changed";
    case MLX_E_CHANGED: return "files changed during the update";
    case MLX_E_DAMAGED: return "damaged tree patch or journal";
  }
  // Reached by a number outside the enumeration, which a C caller can pass.
  return "unknown status";
}

}  // extern "C"
