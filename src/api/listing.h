// A patch file checked and listed as Morlaxen checks it before it appends,
// for every call that reads one; and its entries as the C API shows them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/context.h"
#include "patchfile/container_reader.h"

// The status of a patch file's checks: MLX_OK, or the failure with its
// text recorded in the context. May throw std::bad_alloc.
mlx_status check_listing(mlx_context& ctx, const uint8_t* patch, size_t size,
                         patch_listing& listing);

// The patch file as given or, when it comes zstd-compressed (Quorin reads
// it so too), its bytes unpacked into `unpacked`, to which `data` and
// `size` then point. MLX_OK, or the failure with its text recorded.
mlx_status unpack_patch(mlx_context& ctx, const uint8_t*& data, size_t& size,
                        std::vector<uint8_t>& unpacked);

// The C form of an entry; new_size is measured from its delta stream.
mlx_entry entry_of(const uint8_t* patch, const patch_entry& e);
