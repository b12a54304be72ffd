// The delta stream's command bytes and the bounds of its forms, in one place
// for the writers (format), the reader (decoder) and the finders' cost
// models (copy_cost) and windows. A writer takes the first form whose bound
// holds, so these numbers alone fix the bytes of every command. d is a
// copy's position less old_cursor before the command, P its position.
#pragma once
#include <cstdint>

namespace stream_layout {

// The command byte: bit 7 tells a copy from a literal run.
inline constexpr uint8_t copy_bit = 0x80;

// Counts and lengths of types 1, 3 and 4: in the command byte up to the
// short bound, else a zero there and 16 bits, else a zero 16-bit value and
// 24 bits.
inline constexpr int32_t short_value_max = 0x7F;        // types 1 and 3
inline constexpr int32_t type4_short_value_max = 0x3F;  // type 4, whose bit 6 is F
inline constexpr int32_t long16_value_max = 0xFFFF;
inline constexpr int32_t max_value = 0xFFFFFF;  // longest literal run or copy

// Type 2: the top two bits tell short or long literal run or copy; a long
// value keeps 14 bits across the command byte and the next one.
inline constexpr int32_t type2_short_value_end = 0x40;  // a short value is below it
inline constexpr int32_t type2_max_value = 0x3FFF;
inline constexpr uint32_t type2_long_literal = 0x4000;  // or-ed into the 16-bit header
inline constexpr uint32_t type2_long_copy = 0xC000;
inline constexpr uint8_t type2_long_copy_byte = 0xC0;
inline constexpr uint8_t type2_long_literal_byte = 0x40;

// Type 4 keeps the flag F of its position field in bit 6 of the copy byte.
inline constexpr uint8_t type4_flag = 0x40;
inline constexpr int32_t type4_flag_distance = 0x100;  // short distances from here set F

// Short forward position forms: 0 <= d below these, one byte of d.
inline constexpr int32_t type1_short_end = 0xFD;
inline constexpr int32_t type3_short_end = 0xFF;
inline constexpr int32_t type4_short_end = 0x1FD;  // nine bits, the ninth as F

// The relative form of types 1, 3 and 4: an escape byte, then d + bias in
// 16 bits, for relative_low <= d < relative_end.
inline constexpr int32_t relative_low = -0x4000;
inline constexpr int32_t relative_end = 0xBFFF;
inline constexpr int32_t relative_bias = 0x4000;
inline constexpr uint8_t relative_escape = 0xFD;        // types 1 and 4 (F set)
inline constexpr uint8_t type3_relative_escape = 0xFF;  // type 3

// The absolute forms of types 1 and 4: an escape byte, then P in 24 bits up
// to absolute24_max, else in 32 bits.
inline constexpr int32_t absolute24_max = 0xFFFFFF;
inline constexpr uint8_t absolute24_escape = 0xFE;
inline constexpr uint8_t absolute32_escape = 0xFF;

// Type 2's position field: near, d + bias in 16 bits (top bit clear), for
// relative_low <= d <= type2_near_max; far, P or-ed with the far bit in 24
// bits up to type2_far_max; else the 24-bit escape and P in 32 bits.
inline constexpr int32_t type2_near_max = 0x3FFF;
inline constexpr uint8_t type2_far_byte = 0x80;  // the near form's first byte is below it
inline constexpr uint32_t type2_far_bit = 0x800000;
inline constexpr int32_t type2_far_max = 0x7FFFFE;
inline constexpr uint32_t type2_far32_escape = 0xFFFFFF;

}  // namespace stream_layout
