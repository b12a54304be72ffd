// The patch file's CRC for callers that compare files with entries.
#include "api/morlaxen.h"
#include "patchfile/crc.h"

extern "C" MLX_API uint32_t mlx_crc(const void* data, size_t size) {
  if (!data) return 0;
  return crc_memory(static_cast<const uint8_t*>(data), size);
}
