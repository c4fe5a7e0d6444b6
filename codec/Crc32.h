#pragma once
#include <cstddef>
#include <cstdint>

// The CRC-32 of zlib and PNG. Crc32Update continues a finished CRC the way zlib's crc32() does,
// so Crc32Update(Crc32(a), b) == Crc32(a + b) and Crc32Update(0, ...) starts afresh.
uint32_t Crc32(const void* Data, size_t Count);
uint32_t Crc32Update(uint32_t Crc, const void* Data, size_t Count);
