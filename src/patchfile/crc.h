// The CRC-32 that the patch file stores everywhere: polynomial 0x04C11DB7,
// not reflected, register starting at 0, the message followed by 33 zero
// bits, no final XOR. "123456789" gives 0x17820F49.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Register after feeding the bytes, starting from 0 and chained across
// chunks. It is the plain table-driven (non-augmented) register, which
// already accounts for 32 of the trailing zero bits.
uint32_t crc_update(uint32_t reg, const uint8_t* data, size_t size);
// The result for a register: the one remaining zero bit fed in.
uint32_t crc_finish(uint32_t reg);
// CRC of a whole buffer.
uint32_t crc_memory(const uint8_t* data, size_t size);

// CRC of a stream from its current position to its end, read in chunks of at
// most the run's io_buffer_size bytes through its io_buffer; the position is
// restored. A short read ends the run with "Error while reading." and return
// code 15; `delete_on_failure` is the delete flag of that exit, which the
// caller's phase decides (examination: false, writing: true).
uint32_t crc_file(FILE* stream, bool delete_on_failure);
