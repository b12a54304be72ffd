// Console lines made of fixed texts and numbers, written to standard output
// without a format string: the library's formatted printing is more code
// than the rest of a run touches, and each page of it that runs costs
// memory. The numbers come out as printf's %*ld, %*lu and %0*lx write them.
#pragma once

void put_text(const char* text);
// Right-aligned in `width` places (more when it needs more), as %*ld.
void put_decimal(long value, int width = 0);
// As %*lu.
void put_unsigned(unsigned long value, int width = 0);
// Lower-case hexadecimal with zeros to `width` places, as %0*lx.
void put_hex(unsigned long value, int width);
