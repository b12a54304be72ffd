// A patch file checked and listed as Morlaxen checks it before it appends,
// for every call that reads one; and its entries as the C API shows them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/context.h"
#include "patchfile/container_reader.h"

// The status of a patch file's checks: MLX_OK, or the failure with its
// text recorded in the context. May throw std::bad_alloc.
mlx_status check_listing(mlx_context& ctx, const uint8_t* patch, size_t size,
                         patch_listing& listing);

// The C form of an entry; new_size is measured from its delta stream.
mlx_entry entry_of(const uint8_t* patch, const patch_entry& e);
