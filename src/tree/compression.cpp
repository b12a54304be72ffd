#include "tree/compression.h"

#include <zstd.h>

#include <cstring>
#include <new>

bool starts_zstd_frame(const uint8_t* data, size_t size) {
  return size >= 4 && std::memcmp(data, zstd_magic, 4) == 0;
}

bool zstd_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  ZSTD_CCtx* cx = ZSTD_createCCtx();
  if (!cx) return false;
  ZSTD_CCtx_setParameter(cx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(cx, size);
  out.resize(ZSTD_compressBound(size));
  size_t n = ZSTD_compress2(cx, out.data(), out.size(), data, size);
  ZSTD_freeCCtx(cx);
  if (ZSTD_isError(n)) return false;
  out.resize(n);
  return true;
}

unpack_status zstd_decompress(const uint8_t* data, size_t size, size_t limit,
                              std::vector<uint8_t>& out) {
  ZSTD_DCtx* dx = ZSTD_createDCtx();
  if (!dx) return unpack_status::no_memory;
  ZSTD_DCtx_setParameter(dx, ZSTD_d_windowLogMax, 27);
  out.clear();
  ZSTD_inBuffer in = {data, size, 0};
  unpack_status status = unpack_status::ok;
  size_t last = 1;
  try {
    while (in.pos < in.size || last != 0) {
      size_t have = out.size();
      if (have >= limit + 1) {
        status = unpack_status::too_large;
        break;
      }
      size_t grow = std::min(limit + 1 - have, std::max<size_t>(have, 1 << 20));
      out.resize(have + grow);
      ZSTD_outBuffer o = {out.data() + have, grow, 0};
      last = ZSTD_decompressStream(dx, &o, &in);
      out.resize(have + o.pos);
      if (ZSTD_isError(last)) {
        status = unpack_status::damaged;
        break;
      }
      if (in.pos == in.size && last != 0 && o.pos == 0) {
        status = unpack_status::damaged;  // the input ends inside a frame
        break;
      }
    }
    if (status == unpack_status::ok && out.size() > limit) status = unpack_status::too_large;
  } catch (const std::bad_alloc&) {
    status = unpack_status::no_memory;
  }
  ZSTD_freeDCtx(dx);
  if (status != unpack_status::ok) out.clear();
  return status;
}
