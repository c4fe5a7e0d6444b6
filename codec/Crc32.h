#pragma once
#include <cstddef>
#include <cstdint>

// The CRC-32 of zlib and PNG. Crc32Update continues a finished CRC the way zlib's crc32() does,
// so Crc32Update(Crc32(a), b) == Crc32(a + b) and Crc32Update(0, ...) starts afresh.
//
// Crc32Update picks, at run time, the carry-less multiply method when the CPU has it and the buffer is long enough
// to pay for it; the two methods below give the same results for every input and are exposed so that both can be
// tested on any machine.
uint32_t Crc32(const void* Data, size_t Count);
uint32_t Crc32Update(uint32_t Crc, const void* Data, size_t Count);

// The portable method: eight table lookups per 8 bytes.
uint32_t Crc32UpdateSliced(uint32_t Crc, const void* Data, size_t Count);

// The carry-less multiply method; callable only when Crc32HasCarrylessMultiply() is true (it then takes any Count).
uint32_t Crc32UpdateFolded(uint32_t Crc, const void* Data, size_t Count);
bool Crc32HasCarrylessMultiply();
