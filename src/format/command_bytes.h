// The command bytes of the four delta stream types. Writers take a command and
// return its bytes; nothing here touches a stream.
//   literal run: count n, then n data bytes.   copy: length L, position P.
// Positions are in the combined address space (old file, then patch file) and
// are coded relative to old_cursor where a type allows it. Every writer picks
// the first form whose range holds the value, so the bytes of a command are
// fixed by the command alone.
#pragma once
#include <cstdint>

inline constexpr int max_command_bytes = 12;  // largest header + position field

// Largest count or length a type can carry: 0x3FFF for type 2, else 0xFFFFFF.
int32_t max_run_length(int type);

// Literal run header for n bytes; returns the number of bytes written to out,
// or 0 for a type or count that has no header.
int encode_literal_header(int type, int32_t n, uint8_t* out);

// The position field alone; `flag` receives the bit that type 4 keeps in the
// copy's command byte (0 or 0x40, always 0 for the other types). Returns the
// bytes written, or 0 when the type has no form for the position.
int encode_position(int type, int32_t position, int32_t old_cursor, bool quick_only, uint8_t* out,
                    uint8_t& flag);

// The copy header alone, with the type 4 flag from encode_position.
int encode_copy_header(int type, int32_t length, uint8_t flag, uint8_t* out);

// Copy header and position field for L bytes from P with the cursor at
// old_cursor. Returns the bytes written, or 0 when the type has no form for
// the position (type 3 outside its relative range; `quick_only` limits type 3
// to its one-byte forward form).
int encode_copy(int type, int32_t length, int32_t position, int32_t old_cursor, bool quick_only,
                uint8_t* out);
