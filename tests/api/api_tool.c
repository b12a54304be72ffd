/* The library's C API from a C program, built against the installed header
 * and library through pkg-config by tests/api_install_test.cpp, which
 * compares what it writes with what the programs write.
 *
 *   api_tool make MODE VARY FLAGS OLD NEW PATCH     mlx_make, PATCH replaced
 *   api_tool make_fd MODE VARY FLAGS OLD NEW PATCH  mlx_make_fd on PATCH
 *   api_tool apply PATCH OLD OUT                    mlx_apply
 *   api_tool apply_fd PATCH OLD OUT                 mlx_apply_fd
 *   api_tool check PATCH OLD                        mlx_check
 *   api_tool list PATCH                             mlx_list_fd
 *
 * It prints "STATUS: MESSAGE" and ends with the status as its exit code. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <morlaxen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int read_whole(const char* name, unsigned char** data, size_t* size) {
  FILE* f = fopen(name, "rb");
  long n;
  *data = NULL;
  *size = 0;
  if (!f) return 0;
  if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  *data = malloc((size_t)n + 1);
  if (!*data || fread(*data, 1, (size_t)n, f) != (size_t)n) {
    fclose(f);
    return 0;
  }
  *size = (size_t)n;
  fclose(f);
  return 1;
}

static int write_whole(const char* name, const void* data, size_t size) {
  FILE* f = fopen(name, "wb");
  int ok;
  if (!f) return 0;
  ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

static int finish(mlx_context* ctx, mlx_status status) {
  printf("%d: %s\n", (int)status, mlx_message(ctx));
  mlx_context_free(ctx);
  return (int)status;
}

int main(int argc, char** argv) {
  mlx_context* ctx = mlx_context_new();
  unsigned char *old_data = NULL, *new_data = NULL, *patch = NULL;
  size_t old_size = 0, new_size = 0, patch_size = 0;
  void* out = NULL;
  size_t out_size = 0;
  mlx_status s;
  if (!ctx || argc < 3) return 100;

  if ((strcmp(argv[1], "make") == 0 || strcmp(argv[1], "make_fd") == 0) && argc == 8) {
    int mode = atoi(argv[2]), vary = atoi(argv[3]);
    unsigned flags = (unsigned)atoi(argv[4]);
    mlx_entry made;
    if (!read_whole(argv[5], &old_data, &old_size) || !read_whole(argv[6], &new_data, &new_size))
      return 101;
    if (strcmp(argv[1], "make_fd") == 0) {
      int fd = open(argv[7], O_RDWR | O_CREAT, 0644);
      if (fd < 0) return 101;
      s = mlx_make_fd(ctx, mode, vary, flags, old_data, old_size, new_data, new_size, fd, &made);
      close(fd);
    } else {
      if (!read_whole(argv[7], &patch, &patch_size)) patch_size = 0;
      s = mlx_make(ctx, mode, vary, flags, old_data, old_size, new_data, new_size, patch,
                   patch_size, &out, &out_size, &made);
      if (s == MLX_OK && !write_whole(argv[7], out, out_size)) return 101;
    }
    if (s == MLX_OK)
      printf("entry at %lld: type %d, %lu commands, new size %lld\n", (long long)made.offset,
             (int)made.type, (unsigned long)made.blocks, (long long)made.new_size);
  } else if (strcmp(argv[1], "apply") == 0 && argc == 5) {
    if (!read_whole(argv[2], &patch, &patch_size) || !read_whole(argv[3], &old_data, &old_size))
      return 101;
    s = mlx_apply(ctx, patch, patch_size, old_data, old_size, &out, &out_size);
    if (s == MLX_OK && !write_whole(argv[4], out, out_size)) return 101;
  } else if (strcmp(argv[1], "apply_fd") == 0 && argc == 5) {
    int patch_fd = open(argv[2], O_RDONLY), old_fd = open(argv[3], O_RDONLY);
    int new_fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    s = mlx_apply_fd(ctx, patch_fd, old_fd, new_fd);
    close(patch_fd);
    close(old_fd);
    if (close(new_fd) != 0) return 101;
  } else if (strcmp(argv[1], "check") == 0 && argc == 4) {
    mlx_entry found;
    if (!read_whole(argv[2], &patch, &patch_size) || !read_whole(argv[3], &old_data, &old_size))
      return 101;
    s = mlx_check(ctx, patch, patch_size, old_data, old_size, &found);
    if (s == MLX_OK || s == MLX_ALREADY_NEW) printf("entry at %lld\n", (long long)found.offset);
  } else if (strcmp(argv[1], "list") == 0 && argc == 3) {
    mlx_entry* entries = NULL;
    size_t count = 0, i;
    int fd = open(argv[2], O_RDONLY);
    s = mlx_list_fd(ctx, fd, &entries, &count);
    close(fd);
    for (i = 0; i < count; ++i)
      printf("%9ld | %08lx | %08lx |%5ld |%10ld |%8lu\n", (long)entries[i].old_size,
             (unsigned long)entries[i].crc_old, (unsigned long)entries[i].crc_new,
             (long)entries[i].type, (long)entries[i].patchsize, (unsigned long)entries[i].blocks);
    mlx_free(entries);
  } else {
    return 100;
  }
  mlx_free(out);
  free(old_data);
  free(new_data);
  free(patch);
  return finish(ctx, s);
}
