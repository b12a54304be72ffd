/* An updater built on libmorlaxen: brings FILE up to date with the entry of
 * PATCH made for it, so that FILE holds, at every moment, either its old
 * content or the whole new one.
 *
 *   cc -o updater updater.c $(pkg-config --cflags --libs morlaxen)
 *   ./updater app.patch /opt/app/app.bin
 *
 * Exit code 0 when FILE is new (also when it was already), 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <morlaxen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int show_progress(void* user, int percent) {
  (void)user;
  fprintf(stderr, "\r%3d%%", percent);
  return 0; /* nonzero would cancel */
}

int main(int argc, char** argv) {
  const char *patch_name, *file_name;
  char temp_name[4096];
  int patch_fd, old_fd, new_fd;
  struct stat st;
  mlx_context* ctx;
  mlx_status s;
  mlx_entry entry;

  if (argc != 3) {
    fprintf(stderr, "usage: %s PATCH FILE\n", argv[0]);
    return 1;
  }
  patch_name = argv[1];
  file_name = argv[2];
  ctx = mlx_context_new();
  if (!ctx) return 1;

  /* 1. Read the patch and check that it applies to the file as it is. */
  patch_fd = open(patch_name, O_RDONLY);
  old_fd = open(file_name, O_RDONLY);
  if (patch_fd < 0 || old_fd < 0 || fstat(old_fd, &st) != 0) {
    perror("open");
    return 1;
  }
  s = mlx_check_fd(ctx, patch_fd, old_fd, &entry);
  if (s == MLX_ALREADY_NEW) {
    printf("%s is up to date.\n", file_name);
    mlx_context_free(ctx);
    return 0;
  }
  if (s != MLX_OK) {
    fprintf(stderr, "%s: %s\n", file_name, mlx_message(ctx));
    mlx_context_free(ctx);
    return 1;
  }

  /* 2. Rebuild the new file into a temporary file beside it. */
  if (snprintf(temp_name, sizeof temp_name, "%s.XXXXXX", file_name) >= (int)sizeof temp_name)
    return 1;
  new_fd = mkstemp(temp_name);
  if (new_fd < 0) {
    perror("mkstemp");
    return 1;
  }
  mlx_set_progress(ctx, show_progress, NULL);
  s = mlx_apply_fd(ctx, patch_fd, old_fd, new_fd);
  fprintf(stderr, "\n");
  if (s == MLX_OK && (fchmod(new_fd, st.st_mode & 07777) != 0 || fsync(new_fd) != 0))
    s = MLX_E_WRITE;
  if (close(new_fd) != 0 && s == MLX_OK) s = MLX_E_WRITE;
  close(patch_fd);
  close(old_fd);
  if (s != MLX_OK) {
    fprintf(stderr, "%s: %s\n", file_name, s == MLX_E_WRITE ? "write failed" : mlx_message(ctx));
    unlink(temp_name);
    mlx_context_free(ctx);
    return 1;
  }

  /* 3. Put it in place: the name holds the old file or the new one. */
  if (rename(temp_name, file_name) != 0) {
    perror("rename");
    unlink(temp_name);
    mlx_context_free(ctx);
    return 1;
  }
  printf("%s updated (%lld bytes).\n", file_name, (long long)entry.new_size);
  mlx_context_free(ctx);
  return 0;
}
