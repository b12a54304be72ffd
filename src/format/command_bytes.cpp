/*
 * Turns one literal run or copy into its bytes in the caller's buffer, most significant byte
 * first, and keeps no state between calls. For a copy, encode_position first picks the form of the
 * position field, then encode_copy_header packs the length with the flag that choice produced, and
 * encode_copy joins the two. Each encoder returns the bytes written, or 0 when the command has no
 * encoding.
 */
#include "format/command_bytes.h"

#include "format/stream_layout.h"

using namespace stream_layout;

static int put16(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v >> 8);
  out[1] = uint8_t(v);
  return 2;
}

static int put24(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v >> 16);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v);
  return 3;
}

static int put32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v >> 24);
  put24(out + 1, v);
  return 4;
}

int32_t max_run_length(int type) { return type == 2 ? type2_max_value : max_value; }

static bool valid_type(int type) { return type >= 1 && type <= 4; }

// Types 1, 3 and 4 share the escape scheme of counts and lengths: a short
// form in the command byte, else a zero there and a 16-bit value, else a zero
// 16-bit value and a 24-bit one. `first` is the command byte without a value.
static int put_long_value(uint8_t first, int32_t v, int32_t short_max, uint8_t* out) {
  if (v <= short_max) {
    out[0] = uint8_t(first + v);
    return 1;
  }
  // Zero can serve as the escape because the encoders reject values below 1. With a short_max of
  // 0x7F, 0x80 becomes first, 00, 80, and 0x10000 becomes first, 00, 00, 01, 00, 00.
  out[0] = first;
  if (v <= long16_value_max) return 1 + put16(out + 1, uint32_t(v));
  put16(out + 1, 0);
  return 3 + put24(out + 3, uint32_t(v));
}

int encode_literal_header(int type, int32_t n, uint8_t* out) {
  if (!valid_type(type) || n < 1 || n > max_run_length(type)) return 0;
  if (type == 2) {
    if (n < type2_short_value_end) {
      out[0] = uint8_t(n);
      return 1;
    }
    return put16(out, type2_long_literal | uint32_t(n));
  }
  return put_long_value(0x00, n, type == 4 ? type4_short_value_max : short_value_max, out);
}

int encode_copy_header(int type, int32_t length, uint8_t flag, uint8_t* out) {
  if (!valid_type(type) || length < 1 || length > max_run_length(type)) return 0;
  if (type == 2) {
    if (length < type2_short_value_end) {
      out[0] = uint8_t(copy_bit + length);
      return 1;
    }
    // A length of 0x123 gives 0xC123; the range check above keeps the length out of the two
    // marking bits.
    return put16(out, type2_long_copy | uint32_t(length));
  }
  if (type == 4)
    return put_long_value(uint8_t(copy_bit + flag), length, type4_short_value_max, out);
  return put_long_value(copy_bit, length, short_value_max, out);
}

// The relative form shared by types 1, 3 and 4: an escape byte, then the
// distance biased by 0x4000 into 16 bits.
static bool relative_range(int32_t d) { return d >= relative_low && d < relative_end; }

static int put_relative(uint8_t escape, int32_t d, uint8_t* out) {
  out[0] = escape;
  // The bias makes every distance in range non-negative: d = -1 is stored as 0x3FFF.
  return 1 + put16(out + 1, uint32_t(d + relative_bias));
}

static int put_absolute(int32_t p, uint8_t* out) {
  if (p <= absolute24_max) {
    out[0] = absolute24_escape;
    return 1 + put24(out + 1, uint32_t(p));
  }
  out[0] = absolute32_escape;
  return 1 + put32(out + 1, uint32_t(p));
}

int encode_position(int type, int32_t position, int32_t old_cursor, bool quick_only, uint8_t* out,
                    uint8_t& flag) {
  flag = 0;
  // Both values are non-negative 32-bit, so the difference cannot overflow.
  const int32_t d = position - old_cursor;
  switch (type) {
    case 1:
      if (d >= 0 && d < type1_short_end) {
        out[0] = uint8_t(d);
        return 1;
      }
      if (relative_range(d)) return put_relative(relative_escape, d, out);
      return put_absolute(position, out);
    case 2:
      if (d >= relative_low && d <= type2_near_max) return put16(out, uint32_t(d + relative_bias));
      // The bound stops short of 0x7FFFFF because that position with the far bit would equal the
      // 32-bit form's escape, 0xFFFFFF.
      if (position <= type2_far_max) return put24(out, type2_far_bit | uint32_t(position));
      put24(out, type2_far32_escape);
      return 3 + put32(out + 3, uint32_t(position));
    case 3:
      if (d >= 0 && d < type3_short_end) {
        out[0] = uint8_t(d);
        return 1;
      }
      if (!quick_only && relative_range(d)) return put_relative(type3_relative_escape, d, out);
      return 0;
    case 4:
      if (d >= 0 && d < type4_short_end) {
        // The byte holds the low eight bits of d and the flag the ninth: d = 0x1FC gives FC with
        // the flag set. FD to FF without the flag are therefore distances, not escapes.
        flag = d >= type4_flag_distance ? type4_flag : 0;
        out[0] = uint8_t(d);
        return 1;
      }
      flag = type4_flag;
      if (relative_range(d)) return put_relative(relative_escape, d, out);
      return put_absolute(position, out);
    default: return 0;
  }
}

int encode_copy(int type, int32_t length, int32_t position, int32_t old_cursor, bool quick_only,
                uint8_t* out) {
  uint8_t field[8];
  uint8_t flag = 0;
  // The field goes to a side buffer because its flag belongs in the header's first byte and the
  // header's length decides where the field starts. It takes at most seven bytes, in type 2's
  // 32-bit form. Both failure returns leave out untouched.
  const int field_size = encode_position(type, position, old_cursor, quick_only, field, flag);
  if (field_size == 0) return 0;
  const int header_size = encode_copy_header(type, length, flag, out);
  if (header_size == 0) return 0;
  for (int i = 0; i < field_size; ++i) out[header_size + i] = field[i];
  return header_size + field_size;
}
