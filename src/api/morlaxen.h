/* The Morlaxen library: reading, applying, checking and making Morlaxen
 * patch files from a program, in C or C++.
 *
 * A patch file holds entries, one for each old file it can update; each
 * entry carries the old file's size and CRC, the new file's CRC and the delta
 * stream that rebuilds the new file from the old one (and from the patch file
 * as it stood before the entry). The bytes are those of the programs:
 * mlx_make writes exactly what `morlaxen` writes for the same files and
 * keywords, and mlx_apply rebuilds exactly what `quorin` rebuilds.
 *
 * Rules that hold for every function:
 *  - Every call takes a context (mlx_context_new); the library keeps no
 *    other state. Calls on different contexts may run at the same time on
 *    different threads; one context serves one call at a time.
 *  - Nothing is printed, no signal handler is installed and the process is
 *    never ended. A call returns an mlx_status; mlx_message then tells what
 *    happened in a line of text (without a line feed).
 *  - Running out of memory is MLX_E_NO_MEMORY, never an abort.
 *  - Memory that a call hands out (an output buffer, a list of entries) is
 *    the caller's, to be released with mlx_free. On failure nothing is
 *    handed out and the output pointers are set to NULL and 0.
 *  - File sizes are below 2 GiB, as the format's sizes are signed 32-bit.
 *  - Descriptors are read whole (a regular file from its start, a pipe from
 *    where it stands to its end) and never closed by the library.
 *  - The calls that read a patch file (list, check, apply) also take it
 *    zstd-compressed, as `quorin` does; offsets are then those of the
 *    unpacked file. mlx_make takes it as `morlaxen` does, uncompressed.
 *
 * Link with `pkg-config --cflags --libs morlaxen` (add --static for the
 * static library). The library's soname is libmorlaxen.so.1.
 */
#ifndef MORLAXEN_H
#define MORLAXEN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MLX_BUILDING_LIBRARY) && defined(__GNUC__)
#define MLX_API __attribute__((visibility("default")))
#else
#define MLX_API
#endif

#define MLX_VERSION_MAJOR 1
#define MLX_VERSION_MINOR 0

/* What a call came to. MLX_OK and MLX_ALREADY_NEW are successes; every
 * other value is a failure, after which nothing was handed out or written
 * (except by mlx_apply_fd and mlx_make_fd, which say what they leave). */
typedef enum mlx_status {
  MLX_OK = 0,
  /* The old file given is the new file of an entry already: there is
   * nothing to apply (mlx_apply, mlx_check and their _fd forms). */
  MLX_ALREADY_NEW = 1,
  MLX_E_ARGUMENT = 2,      /* a null pointer, or a mode or descriptor that cannot be */
  MLX_E_NO_MEMORY = 3,     /* an allocation failed */
  MLX_E_READ = 4,          /* a descriptor could not be read */
  MLX_E_WRITE = 5,         /* a descriptor could not be written */
  MLX_E_TOO_LARGE = 6,     /* a file of 2 GiB or more, or a patch file that would reach it */
  MLX_E_NOT_PATCHFILE = 7, /* the data does not begin with a Morlaxen patch file's magic */
  MLX_E_BAD_VERSION = 8,   /* a Morlaxen patch file of another format version */
  MLX_E_CRC = 9,           /* the patch file's total CRC does not match its bytes */
  MLX_E_TRUNCATED = 10,    /* the chain of entries does not end exactly with the data */
  MLX_E_NO_ENTRY = 11,     /* no entry for an old file of this size and CRC */
  MLX_E_BAD_STREAM = 12,   /* the entry's delta stream does not decode */
  MLX_E_MISMATCH = 13,     /* the rebuilt file does not match the entry's CRC */
  MLX_E_DUPLICATE = 14,    /* mlx_make: the patch file has an entry for this old file */
  MLX_E_CANCELLED = 15,    /* the progress callback or mlx_cancel stopped the call */
  MLX_E_INTERNAL = 16,     /* a broken promise inside the library; please report it */
  /* mlx_apply_tree: paths that are neither in their old nor in their new
   * state, or an unfinished update that a check cannot complete; nothing
   * was written. */
  MLX_E_REFUSED = 17,
  /* mlx_apply_tree: the update was completed, but files changed while it
   * ran; the message names one. */
  MLX_E_CHANGED = 18,
  MLX_E_DAMAGED = 19 /* a damaged tree patch, or a damaged journal in the folder */
} mlx_status;

/* The coding modes of mlx_make, as the keywords of `morlaxen` name them. */
#define MLX_MODE_AUTO 0 /* AUTO: MODE 1 to 4 each, the smallest entry kept */
#define MLX_MODE_1 1
#define MLX_MODE_2 2
#define MLX_MODE_3 3
#define MLX_MODE_4 4
#define MLX_MODE_QUICK 5 /* no keyword: the quick mode, written as type 3 */

/* mlx_make's flags. */
#define MLX_DEEP 1u /* with AUTO: every mode with VARY -1, 0 and +1 (DEEP) */

typedef struct mlx_context mlx_context;

/* A new context, or NULL when there is no memory for it. */
MLX_API mlx_context* mlx_context_new(void);
/* Releases a context; NULL is allowed. No call may be running on it. */
MLX_API void mlx_context_free(mlx_context* ctx);

/* Called from the thread of the call now and then with the share done, 0
 * to 100 (never falling within one call). A nonzero return stops the call,
 * which then returns MLX_E_CANCELLED. NULL removes the callback. */
typedef int (*mlx_progress_fn)(void* user, int percent);
MLX_API void mlx_set_progress(mlx_context* ctx, mlx_progress_fn progress, void* user);

/* May be called from any thread, also from a signal handler: the call
 * running on `ctx` stops soon after with MLX_E_CANCELLED; when none runs,
 * the next one does. The request is used up by the call it stops. */
MLX_API void mlx_cancel(mlx_context* ctx);

/* The text of the last call's outcome on this context ("" after MLX_OK); it
 * stays valid until the next call on the context. */
MLX_API const char* mlx_message(const mlx_context* ctx);
/* A fixed text for a status, e.g. "no entry for the old file". */
MLX_API const char* mlx_status_text(mlx_status status);
/* The library's version, e.g. "1.0". */
MLX_API const char* mlx_version(void);

/* Releases memory that the library handed out; NULL is allowed. */
MLX_API void mlx_free(void* memory);

/* One entry of a patch file, as its header stores it. */
typedef struct mlx_entry {
  int64_t offset;    /* where the entry begins in the patch file */
  int32_t patchsize; /* bytes of the entry after this word: 20 + the delta stream */
  int32_t old_size;  /* the old file's size */
  uint32_t crc_old;  /* the old file's CRC */
  uint32_t crc_new;  /* the new file's CRC */
  int32_t type;      /* the delta stream's type, 1 to 4 */
  uint32_t blocks;   /* its commands */
  int64_t new_size;  /* the size of the file it rebuilds; -1: the stream does not decode */
} mlx_entry;

/* The CRC that patch files store (polynomial 0x04C11DB7, not reflected, 33
 * trailing zero bits): "123456789" gives 0x17820F49. */
MLX_API uint32_t mlx_crc(const void* data, size_t size);

/* Lists the entries of a whole patch file after checking it as `morlaxen`
 * does before it appends (magic, version, total CRC, the chain of entries).
 * On MLX_OK *entries is an array of *count entries in file order (NULL when
 * there are none); a failure hands out nothing. */
MLX_API mlx_status mlx_list(mlx_context* ctx, const void* patch, size_t patch_size,
                            mlx_entry** entries, size_t* count);
MLX_API mlx_status mlx_list_fd(mlx_context* ctx, int patch_fd, mlx_entry** entries, size_t* count);

/* Rebuilds the new file of the entry for `old_data` (found by its size and
 * CRC) and checks it against the entry's CRC. On MLX_OK *new_data holds
 * *new_size bytes (never NULL, also for an empty file). MLX_ALREADY_NEW when
 * `old_data` is already the new file of an entry (nothing handed out). */
MLX_API mlx_status mlx_apply(mlx_context* ctx, const void* patch, size_t patch_size,
                             const void* old_data, size_t old_size, void** new_data,
                             size_t* new_size);

/* The same from descriptors: the new file is written to `new_fd` from where
 * it stands, as it is rebuilt, so that only the patch file and the old file
 * are held in memory. Every fault of the stream is found before the first
 * byte is written; the CRC can only be known at the end, so after a failure
 * `new_fd` may hold part of a file, or all of a wrong one: write to a
 * temporary file and put it in place only after MLX_OK (see the guide).
 * The descriptor is not synced. */
MLX_API mlx_status mlx_apply_fd(mlx_context* ctx, int patch_fd, int old_fd, int new_fd);

/* Whether the patch applies to `old_data`: the entry is found and its
 * stream rebuilds a file of the entry's CRC (nothing is kept). MLX_OK, or
 * MLX_ALREADY_NEW, or the failure that mlx_apply would have. `found` (may
 * be NULL) gets the entry: the one that applies, or the one whose new file
 * `old_data` is. */
MLX_API mlx_status mlx_check(mlx_context* ctx, const void* patch, size_t patch_size,
                             const void* old_data, size_t old_size, mlx_entry* found);
MLX_API mlx_status mlx_check_fd(mlx_context* ctx, int patch_fd, int old_fd, mlx_entry* found);

/* Codes an entry for the old and the new file and appends it to the patch
 * file `patch` (patch_size 0: a new patch file is begun), exactly as
 * `morlaxen old new patch` does with the keywords that `mode`, `vary` and
 * `flags` stand for: MODE n (MLX_MODE_1 to 4), AUTO (MLX_MODE_AUTO, with
 * MLX_DEEP for DEEP), or neither (MLX_MODE_QUICK); VARY `vary` (below -3 it
 * counts as -3, and AUTO ignores it, as the program does). The existing
 * patch file is checked first; an entry for the same old file is
 * MLX_E_DUPLICATE. On MLX_OK *out holds the whole new patch file of
 * *out_size bytes and `made` (may be NULL) describes the new entry; its
 * type tells the mode that was kept. `patch` is not changed. */
MLX_API mlx_status mlx_make(mlx_context* ctx, int mode, int vary, unsigned flags,
                            const void* old_data, size_t old_size, const void* new_data,
                            size_t new_size, const void* patch, size_t patch_size, void** out,
                            size_t* out_size, mlx_entry* made);

/* The same on a patch file open for reading and writing on `patch_fd` (an
 * empty one is begun): its content is read whole, the entry is written
 * after its end and then its header's CRC and count are rewritten. On a
 * failure the file is cut back to its size and header as they were, as far
 * as the descriptor lets; a crash meanwhile can leave it half written, so
 * an updater that must never lose its patch file works on a copy and
 * renames it. The descriptor is not synced. */
MLX_API mlx_status mlx_make_fd(mlx_context* ctx, int mode, int vary, unsigned flags,
                               const void* old_data, size_t old_size, const void* new_data,
                               size_t new_size, int patch_fd, mlx_entry* made);

/* mlx_apply_tree's flags. */
#define MLX_CHECK_ONLY 1u /* only tell whether the tree patch applies; nothing is written */

/* Applies a tree patch (made by `morlaxen-tree`) to the folder `folder`, as
 * `quorin UPDATE` does, all or nothing: every path is checked first (each
 * must be in its old state or already in its new one, else MLX_E_REFUSED and
 * nothing is written); the new files are staged in a hidden folder inside
 * `folder` and synced, the plan is written as a journal, then its steps are
 * done. An update that a crash or kill left unfinished (a journal in the
 * folder) is completed first, or with MLX_CHECK_ONLY refused. MLX_OK: the
 * folder is new; MLX_ALREADY_NEW: it was. The progress callback counts the
 * files as they are rebuilt; mlx_cancel is honoured only before the update
 * begins, which must then run to its end. Links are never followed. */
MLX_API mlx_status mlx_apply_tree(mlx_context* ctx, const void* tree_patch, size_t size,
                                  const char* folder, unsigned flags);
MLX_API mlx_status mlx_apply_tree_fd(mlx_context* ctx, int tree_patch_fd, const char* folder,
                                     unsigned flags);

#ifdef __cplusplus
}
#endif

#endif /* MORLAXEN_H */
