#include "codec/Crc32.h"

namespace {
// Remainders of the 4-bit values; a nibble-wide table keeps the code small and cache-friendly.
constexpr uint32_t kCrcNibbleTable[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};
} // namespace

uint32_t Crc32Update(uint32_t Crc, const void* Data, size_t Count) {
    const auto* p = static_cast<const uint8_t*>(Data);
    uint32_t c = ~Crc;
    for (size_t i = 0; i < Count; ++i) {
        c ^= p[i];
        c = kCrcNibbleTable[c & 15] ^ (c >> 4);
        c = kCrcNibbleTable[c & 15] ^ (c >> 4);
    }
    return ~c;
}

uint32_t Crc32(const void* Data, size_t Count) {
    return Count == 0 ? 0 : Crc32Update(0, Data, Count);
}
