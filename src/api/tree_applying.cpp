// mlx_apply_tree and its descriptor form: the tree layer's update of a
// folder, as Quorin's UPDATE runs it, its outcome turned into a status and
// one line of text.
#include <cstring>
#include <new>
#include <string>

#include "api/context.h"
#include "api/whole_file.h"
#include "tree/tree_apply.h"
#include "tree/tree_patch.h"

namespace {

// A path as the messages show it; the root has none.
std::string shown(const std::string& path) { return path.empty() ? "." : path; }

// `number` counts from 1 and the file it names is not done yet, hence the minus one: file 3 of 4
// reports two files of four. The answer of report_progress is dropped, since an update that has
// begun must run to its end.
void on_file(void* context, size_t number, size_t count, const std::string&) {
  report_progress(*static_cast<mlx_context*>(context), percent_of(number - 1, count));
}

// Gives each outcome of the tree layer its status and text. Only the first problem is named, and
// the refusal adds how many there are. `first` and `why` point into `r`, so they hold only while
// it lives.
mlx_status status_of(mlx_context& ctx, const apply_outcome& r, const char* folder) {
  const char* first = r.problems.empty() ? "" : r.problems.front().path.c_str();
  const char* why = r.problems.empty() ? "" : r.problems.front().why.c_str();
  switch (r.status) {
    case apply_status::done: return finish(ctx, MLX_OK);
    case apply_status::already_new: return finish(ctx, MLX_ALREADY_NEW, "Already new: %s.", folder);
    case apply_status::refused:
      return finish(ctx, MLX_E_REFUSED,
                    "Nothing changed in %s: %zu path%s neither old nor new (%s/%s: %s).", folder,
                    r.problems.size(), r.problems.size() == 1 ? " is" : "s are", folder,
                    shown(first).c_str(), why);
    case apply_status::changed_during:
      return finish(ctx, MLX_E_CHANGED, "Updated %s, but %s/%s changed during the update: %s.",
                    folder, folder, shown(first).c_str(), why);
    case apply_status::bad_patch:
      return finish(ctx, MLX_E_MISMATCH, "The new %s does not match its CRC; nothing written.",
                    shown(r.path).c_str());
    case apply_status::no_memory: return finish(ctx, MLX_E_NO_MEMORY);
    case apply_status::journal_damaged:
      return finish(ctx, MLX_E_DAMAGED, "The journal of an unfinished update in %s is damaged.",
                    folder);
    case apply_status::attributes_lost:
      return finish(ctx, MLX_E_WRITE,
                    "Nothing changed in %s: the extended attributes of %s could not be carried "
                    "over to its new version: %s.",
                    folder, shown(r.path).c_str(), std::strerror(r.error));
    case apply_status::failed:
      return finish(ctx, MLX_E_WRITE, "Error while updating %s/%s: %s.", folder,
                    shown(r.path).c_str(), std::strerror(r.error));
    case apply_status::interrupted: return finish(ctx, MLX_E_CANCELLED);
  }
  // Reached only by a status value that none of the cases names, since each case returns.
  return finish(ctx, MLX_E_INTERNAL);
}

// The steps shared by both entry points, in a fixed order: arguments, decoding the patch, the last
// chance to cancel, an unfinished update, then this one. Nothing in the folder is touched until
// the patch has decoded.
mlx_status apply_tree(mlx_context& ctx, const uint8_t* data, size_t size, const char* folder,
                      unsigned flags) {
  // Any bit other than MLX_CHECK_ONLY is rejected, so flags 2 and 3 both fail.
  if (!folder || (flags & ~MLX_CHECK_ONLY)) return finish(ctx, MLX_E_ARGUMENT);
  const bool check = (flags & MLX_CHECK_ONLY) != 0;
  tree_patch t;
  switch (decode_tree_patch(data, size, t)) {
    case tree_status::ok: break;
    case tree_status::bad_version:
      return finish(ctx, MLX_E_BAD_VERSION,
                    "A tree patch of a version this library does not know.");
    case tree_status::no_memory: return finish(ctx, MLX_E_NO_MEMORY);
    case tree_status::damaged:
    case tree_status::bad_patchfile: return finish(ctx, MLX_E_DAMAGED, "Bad tree patch (damaged).");
  }
  // The only place where a cancel is honoured: past this point the folder may be changed, and
  // stopping halfway would leave it between two states.
  if (stop_requested(ctx)) return finish(ctx, MLX_E_CANCELLED);
  // An update left unfinished is completed before another begins.
  if (has_pending_update(folder)) {
    // Completing the earlier update would write to the folder, which a check must not do.
    if (check)
      return finish(ctx, MLX_E_REFUSED, "%s holds an unfinished update, which a check leaves.",
                    folder);
    const apply_outcome pending = finish_pending_update(folder);
    // Both statuses mean that the earlier update was completed, so the new one may go on; its own
    // check of the paths then judges files that changed meanwhile. Any other outcome ends the call
    // with the earlier update's status.
    if (pending.status != apply_status::done && pending.status != apply_status::changed_during)
      return status_of(ctx, pending, folder);
  } else if (!check) {
    finish_pending_update(folder);  // drops a stage left without a journal
  }
  report_progress(ctx, 0);
  const apply_hooks hooks{&ctx, on_file};
  const apply_outcome r = apply_tree_patch(folder, t, check, hooks);
  const mlx_status s = status_of(ctx, r, folder);
  // Only a success reports 100, a check that passes included. The callback is called directly and
  // its answer ignored, so it cannot turn a finished update into a cancelled one.
  if (s == MLX_OK || s == MLX_ALREADY_NEW) {
    ctx.last_percent = -1;  // the end is told whatever the callback asked meanwhile
    ctx.cancelled = false;
    if (ctx.progress) ctx.progress(ctx.user, 100);
  }
  return s;
}

}  // namespace

extern "C" {

MLX_API mlx_status mlx_apply_tree(mlx_context* ctx, const void* tree_patch, size_t size,
                                  const char* folder, unsigned flags) {
  // Without a context there is nowhere to record a text, so the status is returned bare.
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  // A null pointer with size 0 is let through as empty data, and decode_tree_patch judges it.
  if (!tree_patch && size) return finish(*ctx, MLX_E_ARGUMENT);
  try {
    return apply_tree(*ctx, static_cast<const uint8_t*>(tree_patch), size, folder, flags);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

MLX_API mlx_status mlx_apply_tree_fd(mlx_context* ctx, int tree_patch_fd, const char* folder,
                                     unsigned flags) {
  if (!ctx) return MLX_E_ARGUMENT;
  begin_call(*ctx);
  try {
    whole_file data;
    // The descriptor is read before folder and flags are looked at, so a pipe has been consumed
    // even when those are then rejected. `data` must outlive apply_tree, which works on its bytes.
    if (mlx_status s = load_descriptor(tree_patch_fd, data); s != MLX_OK) return finish(*ctx, s);
    return apply_tree(*ctx, data.data, data.size, folder, flags);
  } catch (const std::bad_alloc&) {
    return finish(*ctx, MLX_E_NO_MEMORY);
  }
}

}  // extern "C"
