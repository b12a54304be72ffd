/*
 * Rebuilds the new file from a command stream, or only measures it. For each command walk_stream
 * looks at copy_bit in the first byte, lets the read_ functions decode count, length and position
 * in the form of the entry type, and tests the bounds before it passes on a byte. A fault ends the
 * walk with the offset where its command began. decode_stream walks twice, first to check and
 * measure, then to write; decode_each walks once, so its caller may have received output before a
 * fault shows.
 */
#include "coder/decoder.h"

#include "format/command_bytes.h"
#include "format/container_layout.h"
#include "format/stream_layout.h"

using namespace stream_layout;

namespace {

struct reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  // Reads big-endian: the bytes 01 02 give 258. `pos` never passes `size`, so the subtraction
  // cannot wrap; a read that fails consumes nothing and leaves `v` alone.
  bool get(int bytes, uint32_t& v) {
    if (size - pos < size_t(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | data[pos++];
    return true;
  }
};

// What went wrong with the command being read; null while all is well.
struct fault {
  const char* what = nullptr;
};

// Returns false so that a reader can record the reason and give up in one statement; set is the
// counterpart for success.
bool fail(fault& f, const char* what) {
  f.what = what;
  return false;
}

template <typename T, typename V>
bool set(T& target, V value) {
  target = T(value);
  return true;
}

constexpr const char* cut_short = "stream ends inside a command";
constexpr const char* unused_byte = "command byte that no coder writes";
constexpr const char* zero_value = "count or length of 0";

// Types 1, 3 and 4: a 16-bit value, or after a 16-bit zero a 24-bit one.
bool read_long_value(reader& r, int32_t& v, fault& f) {
  // Bytes 01 00 give 256, and 00 00 01 00 00 give 65536. A small value in the long form, such as
  // 00 00 00 00 05, is accepted too.
  uint32_t w;
  if (!r.get(2, w)) return fail(f, cut_short);
  if (w == 0 && !r.get(3, w)) return fail(f, cut_short);
  if (w == 0) return fail(f, zero_value);
  v = int32_t(w);
  return true;
}

bool read_literal_count(int type, uint8_t c, reader& r, int32_t& n, fault& f) {
  if (type == 2) {
    if (c == 0) return fail(f, unused_byte);
    if (c < type2_short_value_end) return set(n, c);
    uint32_t low;
    if (!r.get(1, low)) return fail(f, cut_short);
    // The first byte holds the high part: one above type2_long_literal_byte, followed by 4, gives
    // 1 * 256 + 4 = 260.
    n = int32_t((c - uint32_t(type2_long_literal_byte)) * 256 + low);
    if (n == 0) return fail(f, zero_value);
    return true;
  }
  // Refused rather than masked, unlike in a type 4 copy, where the first byte also carries a flag.
  if (type == 4 && c > type4_short_value_max) return fail(f, unused_byte);
  if (c != 0) return set(n, c);
  return read_long_value(r, n, f);
}

bool read_copy_length(int type, uint8_t c, reader& r, int32_t& length, bool& flag, fault& f) {
  flag = false;
  if (type == 2) {
    if (c == copy_bit) return fail(f, unused_byte);
    if (c < type2_long_copy_byte) return set(length, c - copy_bit);
    uint32_t low;
    if (!r.get(1, low)) return fail(f, cut_short);
    length = int32_t((c - uint32_t(type2_long_copy_byte)) * 256 + low);
    if (length == 0) return fail(f, zero_value);
    return true;
  }
  int32_t low = c - copy_bit;
  // The flag takes room from the short length and tells read_position which set of position forms
  // follows.
  if (type == 4) {
    flag = (c & type4_flag) != 0;
    low = c & type4_short_value_max;
  }
  if (low != 0) return set(length, low);
  return read_long_value(r, length, f);
}

// The absolute forms of types 1 and 4, after their escape byte.
bool read_absolute(uint8_t b, reader& r, int64_t& p, fault& f) {
  uint32_t w;
  if (!r.get(b == absolute24_escape ? 3 : 4, w)) return fail(f, cut_short);
  p = int32_t(w);  // a 32-bit position above 0x7FFFFFFF is negative, so out of range
  return true;
}

bool read_relative(reader& r, int64_t cursor, int64_t& p, fault& f) {
  uint32_t v;
  if (!r.get(2, v)) return fail(f, cut_short);
  // The bias makes the distance signed: a stored relative_bias means the cursor itself, one less
  // the byte before it. The result may be negative here, which copy_inside refuses.
  p = cursor + int64_t(v) - relative_bias;
  return true;
}

bool read_position(int type, bool flag, reader& r, int64_t cursor, int64_t& p, fault& f) {
  uint32_t b;
  if (type == 2) {
    if (r.size - r.pos < 1) return fail(f, cut_short);
    // The first byte is only peeked at because it belongs to the value: read_relative takes it as
    // the first of two bytes, the far form as the first of three.
    if (r.data[r.pos] < type2_far_byte) return read_relative(r, cursor, p, f);
    uint32_t w;
    if (!r.get(3, w)) return fail(f, cut_short);
    // Compared before type2_far_bit is taken off, so the position that would spell the escape
    // needs the 32-bit form.
    if (w != type2_far32_escape) return set(p, int64_t(w) - type2_far_bit);
    if (!r.get(4, w)) return fail(f, cut_short);
    p = int32_t(w);
    return true;
  }
  if (!r.get(1, b)) return fail(f, cut_short);
  switch (type) {
    case 1:
      if (b < relative_escape) return set(p, cursor + b);
      if (b == relative_escape) return read_relative(r, cursor, p, f);
      return read_absolute(uint8_t(b), r, p, f);
    case 3:
      if (b < type3_relative_escape) return set(p, cursor + b);
      return read_relative(r, cursor, p, f);
    default:  // 4
      // Without the flag the whole byte is a distance, up to cursor + 255, and no escape exists;
      // with it, distances start at type4_flag_distance and values from relative_escape on are
      // escapes.
      if (!flag) return set(p, cursor + b);
      if (b < relative_escape) return set(p, cursor + type4_flag_distance + b);
      if (b == relative_escape) return read_relative(r, cursor, p, f);
      return read_absolute(uint8_t(b), r, p, f);
  }
}

// Whether a copy lies wholly inside the old file or wholly inside the patch
// file from offset 12 on. Only the sizes count, so that a stream can be
// measured without the old file's bytes.
bool copy_inside(int type, int64_t p, int32_t length, const decode_source& src) {
  if (p < 0) return false;
  // A copy may not run on from the old file into the patch file: with old_size 1000, position 990
  // allows length 10 but not 11.
  if (p < src.old_size) return p + length <= src.old_size;
  if (type == 3 || !src.patch_data) return false;  // type 3 addresses the old file only
  const int64_t k = p - src.old_size;
  return k >= header_size && k + length <= src.patch_size;
}

// Tests nothing itself, so it may be called only for a position that copy_inside has accepted.
const uint8_t* copy_source(int64_t p, const decode_source& src) {
  return p < src.old_size ? src.old_data + p : src.patch_data + (p - src.old_size);
}

// Where a walk puts the output: a vector, a caller's function, or nowhere.
struct output {
  std::vector<uint8_t>* bytes = nullptr;
  decode_emit emit = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return bytes || emit; }
  // Needs `bytes` or `emit` to be set; walk_stream tests the output first, since an empty one
  // means measuring only.
  void put(const uint8_t* data, size_t size) const {
    if (bytes)
      bytes->insert(bytes->end(), data, data + size);
    else
      emit(context, data, size);
  }
};

// One walk over the stream. Without `out` it only checks every command and
// counts the output, so that a stream that would grow past the limit is
// refused before any memory is taken for it.
decode_result walk_stream(int type, const uint8_t* stream, size_t stream_size,
                          const decode_source& src, const output& out, size_t& produced) {
  decode_result result;
  produced = 0;
  // `produced` stays within this cap and a command's length within 24 bits, so their sum cannot
  // wrap.
  const size_t limit = src.output_limit < 0x7FFFFFFF ? src.output_limit : 0x7FFFFFFF;
  reader r{stream, stream_size};
  int64_t cursor = 0;
  size_t next_report = 0;
  while (r.pos < r.size) {
    // The measuring walk reports nothing and cannot be stopped, so decode_stream shows its
    // progress once, during the second walk.
    if (out && r.pos >= next_report) {
      if (src.on_progress) src.on_progress(src.progress_context, r.pos, r.size);
      if (src.should_stop && src.should_stop(src.progress_context)) {
        result.error_offset = r.pos;
        result.error = "cancelled";
        result.stopped = true;
        return result;
      }
      // For 1000 bytes the next report is due 11 bytes on; the 1 keeps the step above zero for
      // streams under 100 bytes.
      next_report = r.pos + r.size / 100 + 1;
    }
    const size_t start = r.pos;
    const uint8_t c = stream[r.pos++];
    fault f;
    if ((c & copy_bit) == 0) {
      int32_t n = 0;
      if (read_literal_count(type, c, r, n, f)) {
        if (r.size - r.pos < size_t(n))
          f.what = "literal data past the end of the stream";
        else if (produced + size_t(n) > limit)
          f.what = "output too large";
        else {
          if (out) out.put(stream + r.pos, size_t(n));
          produced += size_t(n);
          r.pos += size_t(n);
        }
      }
    } else {
      int32_t length = 0;
      bool flag = false;
      int64_t p = 0;
      if (read_copy_length(type, c, r, length, flag, f) &&
          read_position(type, flag, r, cursor, p, f)) {
        if (!copy_inside(type, p, length, src))
          f.what = "copy from outside the old file and the patch file";
        else if (produced + size_t(length) > limit)
          f.what = "output too large";
        else {
          if (out) out.put(copy_source(p, src), size_t(length));
          produced += size_t(length);
          // Only copies move the cursor, just as the coder moves old_cursor; literals must leave
          // it alone or later relative positions would shift.
          cursor = p + length;
        }
      }
    }
    if (f.what) {
      result.error_offset = start;
      result.error = f.what;
      return result;
    }
    ++result.commands;
  }
  if (out && src.on_progress) src.on_progress(src.progress_context, r.size, r.size);
  result.ok = true;
  return result;
}

}  // namespace

decode_result measure_stream(int type, const uint8_t* stream, size_t stream_size,
                             const decode_source& src, size_t& output_size) {
  output_size = 0;
  if (type < 1 || type > 4) {
    decode_result result;
    result.error = "unknown entry type";
    return result;
  }
  return walk_stream(type, stream, stream_size, src, output{}, output_size);
}

decode_result decode_stream(int type, const uint8_t* stream, size_t stream_size,
                            const decode_source& src, std::vector<uint8_t>& out) {
  out.clear();
  if (type < 1 || type > 4) {
    decode_result result;
    result.error = "unknown entry type";
    return result;
  }
  size_t produced = 0;
  decode_result checked = walk_stream(type, stream, stream_size, src, output{}, produced);
  if (!checked.ok) return checked;
  out.reserve(produced);
  // This walk can still end without success when should_stop asks for it, and `out` then holds the
  // part written so far.
  return walk_stream(type, stream, stream_size, src, output{.bytes = &out}, produced);
}

decode_result decode_each(int type, const uint8_t* stream, size_t stream_size,
                          const decode_source& src, decode_emit emit, void* context,
                          size_t& output_size) {
  output_size = 0;
  if (type < 1 || type > 4) {
    decode_result result;
    result.error = "unknown entry type";
    return result;
  }
  // Since `produced` grows only after a put, output_size tells how many bytes `emit` was given,
  // also after a fault.
  return walk_stream(type, stream, stream_size, src, output{.emit = emit, .context = context},
                     output_size);
}
