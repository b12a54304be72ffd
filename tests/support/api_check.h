// The check behind the library's fuzz target (fuzz/api_fuzz.cpp), shared
// with the replay test: a patch file, its crc_total recomputed as for the
// patch file target, goes through the C API as an updater would hand it
// over. mlx_list must agree with the container reader, mlx_check with
// mlx_apply, and what mlx_apply hands out must be what the decoder builds,
// of the entry's CRC. A patch file that lists is also appended to with
// mlx_make, which must give a patch file that lists one entry more and
// rebuilds the new file. Reads outside the buffers are the sanitizers' to
// catch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/morlaxen.h"
#include "support/fuzz_checks.h"
#include "tree/compression.h"

struct api_context {
  mlx_context* ctx = mlx_context_new();
  ~api_context() { mlx_context_free(ctx); }
};

// The entry's old file as the patch file target chooses it.
inline std::vector<uint8_t> api_old_file(const mlx_entry& e) {
  const std::vector<uint8_t>& text = fuzz_old_file();
  const size_t n =
      e.old_size >= 0 && size_t(e.old_size) <= text.size() ? size_t(e.old_size) : text.size();
  return std::vector<uint8_t>(text.begin(), text.begin() + n);
}

inline std::string check_api_entry(mlx_context* ctx, const std::vector<uint8_t>& file,
                                   const mlx_entry& e, fuzz_outcome& outcome) {
  const std::vector<uint8_t> old_file = api_old_file(e);
  // The fuzz inputs stay small: an entry that would rebuild more is skipped.
  if (e.new_size > int64_t(fuzz_output_limit)) return "";
  ++outcome.streams;
  mlx_entry found;
  const mlx_status checked =
      mlx_check(ctx, file.data(), file.size(), old_file.data(), old_file.size(), &found);
  void* out = nullptr;
  size_t size = 0;
  const mlx_status applied =
      mlx_apply(ctx, file.data(), file.size(), old_file.data(), old_file.size(), &out, &size);
  std::vector<uint8_t> rebuilt;
  if (out) rebuilt.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
  mlx_free(out);
  if (checked != applied) return "mlx_check and mlx_apply disagree";
  if (applied != MLX_OK && out) return "a failed apply handed out memory";
  if (applied == MLX_OK || applied == MLX_E_MISMATCH) ++outcome.decoded;
  if (applied == MLX_E_NO_ENTRY || applied == MLX_ALREADY_NEW) return "";  // another entry's file
  if (applied == MLX_OK) {
    ++outcome.rebuilt;
    // The entry applied is the first of this old file, which may be another.
    if (mlx_crc(rebuilt.data(), rebuilt.size()) != found.crc_new) return "rebuilt another CRC";
    if (int64_t(rebuilt.size()) != found.new_size) return "rebuilt another size than listed";
    return "";
  }
  if (applied != MLX_E_BAD_STREAM && applied != MLX_E_MISMATCH)
    return std::string("unexpected status: ") + mlx_message(ctx);
  if (applied == MLX_E_BAD_STREAM && e.new_size >= 0 && found.offset == e.offset)
    return "listed as decoding, refused as a bad stream";
  if (std::string(mlx_message(ctx)).empty()) return "a failure without a text";
  return "";
}

inline fuzz_outcome check_api_input(const uint8_t* data, size_t size) {
  fuzz_outcome outcome;
  std::vector<uint8_t> file(data, data + size);
  if (size >= 12) put_be32(file.data() + 4, crc_memory(file.data() + 8, size - 8));
  api_context api;
  if (!api.ctx) {
    outcome.problem = "no context";
    return outcome;
  }
  mlx_entry* entries = nullptr;
  size_t count = 0;
  // Compressed data is unpacked by the library alone: only that it lists or
  // refuses without handing out anything on a failure.
  if (starts_zstd_frame(data, size)) {
    if (mlx_list(api.ctx, data, size, &entries, &count) != MLX_OK && (entries || count))
      outcome.problem = "a failed list handed out entries";
    mlx_free(entries);
    return outcome;
  }
  const mlx_status listed = mlx_list(api.ctx, file.data(), file.size(), &entries, &count);
  const patch_listing reader = read_patch_file(file.data(), file.size());
  if ((listed == MLX_OK) != (reader.status == patch_status::ok)) {
    outcome.problem = "mlx_list and the reader disagree";
    mlx_free(entries);
    return outcome;
  }
  if (listed != MLX_OK) {
    if (entries || count) outcome.problem = "a failed list handed out entries";
    return outcome;
  }
  if (count != reader.entries.size()) outcome.problem = "mlx_list lists other entries";
  const std::vector<mlx_entry> list(entries, entries + count);
  mlx_free(entries);
  for (const mlx_entry& e : list) {
    if (!outcome.problem.empty()) break;
    outcome.problem = check_api_entry(api.ctx, file, e, outcome);
  }
  if (!outcome.problem.empty()) return outcome;

  // One entry more, in quick mode for speed, from an old file of no entry.
  const std::vector<uint8_t>& text = fuzz_old_file();
  const std::vector<uint8_t> old_file(text.begin() + 7, text.begin() + 1500);
  std::vector<uint8_t> new_file(text.begin() + 100, text.begin() + 2000);
  new_file[50] ^= 1;
  void* out = nullptr;
  size_t out_size = 0;
  const mlx_status made =
      mlx_make(api.ctx, MLX_MODE_QUICK, 0, 0, old_file.data(), old_file.size(), new_file.data(),
               new_file.size(), file.data(), file.size(), &out, &out_size, nullptr);
  if (made == MLX_E_DUPLICATE || made == MLX_E_TOO_LARGE) return outcome;
  if (made != MLX_OK) {
    outcome.problem =
        std::string("mlx_make refused a patch file that lists: ") + mlx_message(api.ctx);
    return outcome;
  }
  const std::vector<uint8_t> appended(static_cast<uint8_t*>(out),
                                      static_cast<uint8_t*>(out) + out_size);
  mlx_free(out);
  if (mlx_list(api.ctx, appended.data(), appended.size(), &entries, &count) != MLX_OK ||
      count != list.size() + 1)
    outcome.problem = "the appended patch file does not list one entry more";
  mlx_free(entries);
  if (!outcome.problem.empty()) return outcome;
  if (mlx_apply(api.ctx, appended.data(), appended.size(), old_file.data(), old_file.size(), &out,
                &out_size) != MLX_OK ||
      std::vector<uint8_t>(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + out_size) !=
          new_file)
    outcome.problem = "the appended entry does not rebuild its new file";
  mlx_free(out);
  return outcome;
}
