// The delta stream of a new entry, coded as Morlaxen codes it for the same
// files and keywords: the same index (a shortage of its memory turns the
// run into MODE 3, as in the program), the same coder, and for AUTO the
// same passes and the same rule for the one kept. The stream is appended to
// a memory sink (AUTO replaces what a pass appended when a later one is
// smaller); the container around it is the caller's.
#pragma once
#include <cstdint>

#include "api/context.h"
#include "coder/byte_sink.h"
#include "format/coding_mode.h"

struct entry_request {
  coding_mode mode = mode_quick;
  int32_t vary = 0;  // as the program clamps it
  bool deep = false;
  const uint8_t* old_data = nullptr;  // each one byte longer than its file, that byte zero
  int32_t old_size = 0;
  const uint8_t* new_data = nullptr;
  int32_t new_size = 0;
  const uint8_t* patch_data = nullptr;  // the patch file before the entry; null: a new one
  int32_t patch_size = 0;
  int32_t entry_pos = 0;  // where the entry begins: the patch file must stay below 2 GiB
};

struct entry_coded {
  int32_t type = 0;
  int32_t patchsize = 0;
  uint32_t blocks = 0;
};

// The VARY that the program's command line makes of `vary`.
int32_t program_vary(long vary);

// MLX_OK with the stream in `out`, or the failure with its text recorded.
mlx_status code_entry_stream(mlx_context& ctx, const entry_request& request, byte_sink& out,
                             entry_coded& coded);
