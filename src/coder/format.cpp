/*
 * Encodes the commands of a delta stream, literal headers and copies, in four numbered formats, as
 * big-endian bytes in the caller's buffer. Each encoder returns the number of bytes written, or 0
 * when the type, length or distance has no form. A copy is a header followed by a position field;
 * encode_copy works out the position first, because in type 4 it decides a bit of the header.
 */
#include "coder/format.h"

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

int32_t max_run_length(int type) { return type == 2 ? 0x3FFF : 0xFFFFFF; }

static bool valid_type(int type) { return type >= 1 && type <= 4; }

// Types 1, 3 and 4 share the escape scheme of counts and lengths: a short
// form in the command byte, else a zero there and a 16-bit value, else a zero
// 16-bit value and a 24-bit one. `first` is the command byte without a value.
static int put_long_value(uint8_t first, int32_t v, int32_t short_max, uint8_t* out) {
  // `v` must be at least 1, since a zero here is the escape; the callers refuse less. With first
  // 0x00 and short_max 0x7F, 200 becomes 00 00 C8 and 0x12345 becomes 00 00 00 01 23 45.
  if (v <= short_max) {
    out[0] = uint8_t(first + v);
    return 1;
  }
  out[0] = first;
  if (v <= 0xFFFF) return 1 + put16(out + 1, uint32_t(v));
  put16(out + 1, 0);
  return 3 + put24(out + 3, uint32_t(v));
}

int encode_literal_header(int type, int32_t n, uint8_t* out) {
  if (!valid_type(type) || n < 1 || n > max_run_length(type)) return 0;
  if (type == 2) {
    if (n < 0x40) {
      out[0] = uint8_t(n);
      return 1;
    }
    // Bit 0x4000 marks the two-byte form and leaves 14 bits for the length: 300 (0x12C) becomes 41
    // 2C.
    return put16(out, 0x4000u | uint32_t(n));
  }
  return put_long_value(0x00, n, type == 4 ? 0x3F : 0x7F, out);
}

int encode_copy_header(int type, int32_t length, uint8_t flag, uint8_t* out) {
  if (!valid_type(type) || length < 1 || length > max_run_length(type)) return 0;
  if (type == 2) {
    if (length < 0x40) {
      out[0] = uint8_t(0x80 + length);
      return 1;
    }
    return put16(out, 0xC000u | uint32_t(length));
  }
  if (type == 4) return put_long_value(uint8_t(0x80 + flag), length, 0x3F, out);
  return put_long_value(0x80, length, 0x7F, out);
}

// The relative form shared by types 1, 3 and 4: an escape byte, then the
// distance biased by 0x4000 into 16 bits.
static bool relative_range(int32_t d) { return d >= -0x4000 && d < 0xBFFF; }

static int put_relative(uint8_t escape, int32_t d, uint8_t* out) {
  // Within relative_range the biased value runs from 0 to 0xFFFE, so it fits 16 bits: -1 becomes
  // 3F FF.
  out[0] = escape;
  return 1 + put16(out + 1, uint32_t(d + 0x4000));
}

static int put_absolute(int32_t p, uint8_t* out) {
  if (p <= 0xFFFFFF) {
    out[0] = 0xFE;
    return 1 + put24(out + 1, uint32_t(p));
  }
  out[0] = 0xFF;
  return 1 + put32(out + 1, uint32_t(p));
}

int encode_position(int type, int32_t position, int32_t old_cursor, bool quick_only, uint8_t* out,
                    uint8_t& flag) {
  flag = 0;
  // Both values are non-negative 32-bit, so the difference cannot overflow.
  const int32_t d = position - old_cursor;
  switch (type) {
    case 1:
      if (d >= 0 && d < 0xFD) {
        out[0] = uint8_t(d);
        return 1;
      }
      if (relative_range(d)) return put_relative(0xFD, d, out);
      return put_absolute(position, out);
    case 2:
      if (d >= -0x4000 && d <= 0x3FFF) return put16(out, uint32_t(d + 0x4000));
      // The top bit tells this from the two-byte form, whose biased value stays below 0x8000.
      // Stopping at 0x7FFFFE keeps FF FF FF free to announce a 32-bit position.
      if (position <= 0x7FFFFE) return put24(out, 0x800000u | uint32_t(position));
      put24(out, 0xFFFFFF);
      return 3 + put32(out + 3, uint32_t(position));
    case 3:
      if (d >= 0 && d < 0xFF) {
        out[0] = uint8_t(d);
        return 1;
      }
      if (!quick_only && relative_range(d)) return put_relative(0xFF, d, out);
      return 0;
    case 4:
      if (d >= 0 && d < 0x1FD) {
        // The flag stands for 0x100: a distance of 0x150 is the byte 0x50 with the flag set. Bytes
        // 0xFD to 0xFF are escapes only with the flag; without it they are plain distances.
        flag = d >= 0x100 ? 0x40 : 0;
        out[0] = uint8_t(d);
        return 1;
      }
      flag = 0x40;
      if (relative_range(d)) return put_relative(0xFD, d, out);
      return put_absolute(position, out);
    default:
      return 0;
  }
}

int encode_copy(int type, int32_t length, int32_t position, int32_t old_cursor, bool quick_only,
                uint8_t* out) {
  // The longest field takes 7 bytes: type 2 with a 32-bit position.
  uint8_t field[8];
  uint8_t flag = 0;
  const int field_size = encode_position(type, position, old_cursor, quick_only, field, flag);
  if (field_size == 0) return 0;
  const int header_size = encode_copy_header(type, length, flag, out);
  if (header_size == 0) return 0;
  for (int i = 0; i < field_size; ++i) out[header_size + i] = field[i];
  return header_size + field_size;
}
