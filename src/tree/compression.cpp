#include "tree/compression.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

bool zstd_store(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  ZSTD_CCtx* cx = ZSTD_createCCtx();
  if (!cx) return false;
  ZSTD_CCtx_setParameter(cx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(cx, size);
  out.resize(ZSTD_compressBound(size));
  size_t n = ZSTD_compress2(cx, out.data(), out.size(), data, size);
  ZSTD_freeCCtx(cx);
  if (ZSTD_isError(n)) return false;
  out.resize(n);
  return true;
}

namespace {

// The smallest window that holds the prefix and the data, from 1 KiB.
int window_log_for(size_t total) {
  int log = 10;
  while (log < 27 && (size_t(1) << log) < total) ++log;
  return log;
}

// Above this, level 19 takes its settings for large inputs, with a hash
// table of up to 2^22 entries (16 MiB); the binary tree behind each entry
// finds as good matches from 2^19 (2 MiB), a frame within a few bytes.
constexpr size_t small_input = size_t(1) << 18;
constexpr int large_hash_log = 19;

}  // namespace

size_t prefixed_context_size(size_t prefix_size, size_t size) {
  const size_t total = prefix_size + size;
  const int log = window_log_for(total);
  // Level 19's tree holds at most 2^24 entries of 4 bytes, its hash table
  // 2^22, neither more than twice the window; the long-distance table has
  // 8 bytes per 128 of the window; then the block buffers and the optimal
  // parser's tables, well below 3 MiB.
  const int chain_log = std::min(log + 1, 24);
  const int hash_log = std::min(log + 1, total > small_input ? large_hash_log : 22);
  const int ldm_log = std::max(log - 7, 6);
  return (size_t(4) << chain_log) + (size_t(4) << hash_log) + (size_t(9) << ldm_log) +
         (size_t(3) << 20);
}

bool zstd_compress_prefixed(const uint8_t* prefix, size_t prefix_size, const uint8_t* data,
                            size_t size, std::vector<uint8_t>& out, size_t* context_size) {
  if (prefix_size + size > largest_prefixed) return false;
  ZSTD_CCtx* cx = ZSTD_createCCtx();
  if (!cx) return false;
  ZSTD_CCtx_setParameter(cx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_windowLog, window_log_for(prefix_size + size));
  if (prefix_size + size > small_input) ZSTD_CCtx_setParameter(cx, ZSTD_c_hashLog, large_hash_log);
  // Long matches far back in a big dictionary are found only this way.
  ZSTD_CCtx_setParameter(cx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setPledgedSrcSize(cx, size);
  size_t n = 0;
  if (prefix_size > 0) n = ZSTD_CCtx_refPrefix(cx, prefix, prefix_size);
  bool ok = !ZSTD_isError(n);
  if (ok) {
    // Written into memory left untouched, so that only the pages of the
    // frame (most often a small part of its bound) are ever taken.
    const size_t bound = ZSTD_compressBound(size);
    std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[bound]);
    n = room ? ZSTD_compress2(cx, room.get(), bound, data, size) : 0;
    ok = room && !ZSTD_isError(n);
    if (context_size) *context_size = ZSTD_sizeof_CCtx(cx);
    try {
      if (ok) out.assign(room.get(), room.get() + n);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  ZSTD_freeCCtx(cx);
  return ok;
}

zstd_reader::~zstd_reader() { ZSTD_freeDCtx(context); }

unpack_status zstd_decompress_prefixed(zstd_reader& reader, const uint8_t* prefix,
                                       size_t prefix_size, const uint8_t* frame, size_t frame_size,
                                       size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  // The frame says how much it holds; it must be what the record says.
  const unsigned long long claimed = ZSTD_getFrameContentSize(frame, frame_size);
  if (claimed != expected || ZSTD_findFrameCompressedSize(frame, frame_size) != frame_size)
    return unpack_status::damaged;
  if (!reader.context) {
    reader.context = ZSTD_createDCtx();
    if (!reader.context) return unpack_status::no_memory;
    ZSTD_DCtx_setParameter(reader.context, ZSTD_d_windowLogMax, 27);
  }
  ZSTD_DCtx* dx = reader.context;
  unpack_status status = unpack_status::ok;
  try {
    out.resize(expected);
    size_t n = prefix_size > 0 ? ZSTD_DCtx_refPrefix(dx, prefix, prefix_size) : 0;
    if (!ZSTD_isError(n)) n = ZSTD_decompressDCtx(dx, out.data(), out.size(), frame, frame_size);
    if (ZSTD_isError(n))
      status = ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation ? unpack_status::no_memory
                                                                    : unpack_status::damaged;
    else if (n != expected)
      status = unpack_status::damaged;
  } catch (const std::bad_alloc&) {
    status = unpack_status::no_memory;
  }
  // A frame that failed may leave its prefix referenced: the next starts clean.
  if (status != unpack_status::ok) ZSTD_DCtx_reset(dx, ZSTD_reset_session_only);
  if (status != unpack_status::ok) out.clear();
  return status;
}

unpack_status zstd_decompress_prefixed(const uint8_t* prefix, size_t prefix_size,
                                       const uint8_t* frame, size_t frame_size, size_t expected,
                                       std::vector<uint8_t>& out) {
  zstd_reader reader;
  return zstd_decompress_prefixed(reader, prefix, prefix_size, frame, frame_size, expected, out);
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
