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
// The ways crc_update can take, so that the tests can hold each one that
// this processor runs against the plain table: the table (slicing by 16)
// everywhere, the carry-less multiply where the processor has it. crc_update
// takes the fastest that runs.
enum class crc_path { table, clmul };
bool crc_path_runs(crc_path path);
uint32_t crc_update_by(crc_path path, uint32_t reg, const uint8_t* data, size_t size);
// CRC of a whole buffer.
uint32_t crc_memory(const uint8_t* data, size_t size);

// CRC of a stream from its current position to its end into `crc`, read in
// chunks of at most `buffer_size` bytes through `buffer`; the position is
// restored. False when a read delivered less than the measured end promised
// (a read error, a file that shrank) or there is no buffer to read into.
bool crc_file(FILE* stream, uint8_t* buffer, uint32_t buffer_size, uint32_t& crc);
