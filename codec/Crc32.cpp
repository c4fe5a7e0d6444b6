#include "codec/Crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PLIMBO_CRC_CLMUL 1
#include <immintrin.h>
#endif

// Both methods run the same register: the CRC of a message is the remainder, modulo the generator, of the message
// shifted by 32 bits, with the register's start value added to its first four bytes. The sliced method advances the
// remainder 8 bytes at a time with tables of the remainders of a byte followed by 0 to 7 zero bytes. The folded
// method keeps four 128-bit blocks and multiplies each by x^512 mod P (carry-lessly, in two 64-bit halves) to add it
// to the block 64 bytes further on, which leaves the remainder unchanged; the last block and the tail then go
// through the tables.

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeTables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (size_t s = 1; s < 8; ++s)
        for (uint32_t n = 0; n < 256; ++n)
            t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables kCrcTables = MakeTables();

inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Advances the register (without the inversions around it).
uint32_t SlicedRegister(uint32_t c, const uint8_t* p, size_t n) {
    const auto& t = kCrcTables;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = c ^ LoadLE32(p);
        const uint32_t hi = LoadLE32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p)
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c;
}

#if PLIMBO_CRC_CLMUL
// x^(512+32), x^(512-32), x^(128+32), x^(128-32) mod P, bit-reflected and shifted left by one: the multipliers that
// carry a block 512 or 128 bits forward in the bit-reflected order the CRC uses.
constexpr long long kFold512Lo = 0x154442BD4, kFold512Hi = 0x1C6E41596;
constexpr long long kFold128Lo = 0x1751997D0, kFold128Hi = 0x0CCAA009E;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) uint32_t FoldedRegister(uint32_t c, const uint8_t* p, size_t n) {
    if (n < 64)
        return SlicedRegister(c, p, n);
    const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
    const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = Fold(x0, k512, Load(p));
        x1 = Fold(x1, k512, Load(p + 16));
        x2 = Fold(x2, k512, Load(p + 32));
        x3 = Fold(x3, k512, Load(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
    for (; n >= 16; n -= 16, p += 16)
        x = Fold(x, k128, Load(p));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return SlicedRegister(SlicedRegister(0, last, 16), p, n);
}
#endif

// Below this length the folded method's set-up costs more than it saves.
constexpr size_t kFoldMinimum = 128;

} // namespace

bool Crc32HasCarrylessMultiply() {
#if PLIMBO_CRC_CLMUL
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
#else
    return false;
#endif
}

uint32_t Crc32UpdateSliced(uint32_t Crc, const void* Data, size_t Count) {
    return ~SlicedRegister(~Crc, static_cast<const uint8_t*>(Data), Count);
}

uint32_t Crc32UpdateFolded(uint32_t Crc, const void* Data, size_t Count) {
#if PLIMBO_CRC_CLMUL
    return ~FoldedRegister(~Crc, static_cast<const uint8_t*>(Data), Count);
#else
    return Crc32UpdateSliced(Crc, Data, Count);
#endif
}

uint32_t Crc32Update(uint32_t Crc, const void* Data, size_t Count) {
    if (Count >= kFoldMinimum && Crc32HasCarrylessMultiply())
        return Crc32UpdateFolded(Crc, Data, Count);
    return Crc32UpdateSliced(Crc, Data, Count);
}

uint32_t Crc32(const void* Data, size_t Count) {
    return Count == 0 ? 0 : Crc32Update(0, Data, Count);
}
