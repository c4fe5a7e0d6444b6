/*
 * Generates the per-byte key that scrambles and descrambles the embedded archive. NextKey advances
 * six small generators and mixes them into Hash with two table lookups indexed by Index. Feed
 * folds each plain byte into Hash and advances Index, so every key depends on all earlier plain
 * bytes. The two blob helpers each start a fresh keystream at the first byte, so a blob can only
 * be turned back whole and in order.
 */
#include "data/DataKeystream.h"

#include <array>

namespace {

constexpr uint32_t kRotation = 11;
constexpr uint32_t kIndexMultiplier = 89; // odd, so (i * m) mod 256 visits the whole table
constexpr uint32_t kFeedback = 0x01000193u;

// Built at compile time by stepping a 32-bit linear congruential state once per entry and keeping
// bits 23 to 30 of each state.
constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    uint32_t s = 0x5DEECE66u;
    for (auto& entry : table) {
        s = s * 1103515245u + 12345u;
        entry = uint8_t(s >> 23);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();

constexpr uint32_t RotateLeft(uint32_t v, uint32_t r) {
    // Valid for r from 1 to 31, because a shift by 32 is undefined; only kRotation, 11, is passed.
    return (v << r) | (v >> (32 - r));
}

} // namespace

uint8_t TDataKeystream::NextKey() {
    Lcg1 = Lcg1 * 1664525u + 1013904223u;
    Lcg2 = Lcg2 * 22695477u + 1u;
    Lcg3 = Lcg3 * 134775813u + 1u;
    ShiftXor ^= ShiftXor >> 13;
    ShiftXor ^= ShiftXor >> 7;
    ShiftXor ^= ShiftXor >> 17;
    Mwc1 = 36969u * (Mwc1 & 0xFFFFu) + (Mwc1 >> 16);
    Mwc2 = 18000u * (Mwc2 & 0xFFFFu) + (Mwc2 >> 16);
    const uint32_t m1 = Mwc1 << 16;
    const uint32_t m2 = Mwc2 & 0xFFFFu;

    // Both table indices come from Index, so the key pattern repeats its table lookups every 256
    // bytes while Hash keeps carrying the history.
    Hash = Hash + (((m1 + m2) ^ Lcg1) + ShiftXor) - kTable[Index & 255];
    const uint32_t t = RotateLeft(Hash, kRotation) - (Lcg2 ^ Lcg3) - kTable[(Index * kIndexMultiplier) & 255];
    Hash = RotateLeft(t, kRotation);
    const uint32_t b0 = Hash & 0xFF, b1 = (Hash >> 8) & 0xFF, b2 = (Hash >> 16) & 0xFF, b3 = Hash >> 24;
    // Folds the four bytes of the new Hash into one key byte, so every byte of Hash affects the
    // result.
    return uint8_t(((b0 + b2 - b1) ^ b3) & 0xFF);
}

void TDataKeystream::Feed(uint8_t Plain) {
    // Both Scramble and Descramble feed the plain byte, never the stored one, so the two sides
    // keep identical state.
    Hash += uint32_t(Plain) * kFeedback;
    ++Index;
}

void ScrambleDataBlob(uint8_t* Blob, size_t Length) {
    TDataKeystream keystream;
    for (size_t i = 0; i < Length; ++i) {
        Blob[i] = keystream.Scramble(Blob[i]);
    }
}

// Gives back the original bytes only when run over exactly the bytes ScrambleDataBlob produced,
// starting at the same first byte.
void DescrambleDataBlob(uint8_t* Blob, size_t Length) {
    TDataKeystream keystream;
    for (size_t i = 0; i < Length; ++i) {
        Blob[i] = keystream.Descramble(Blob[i]);
    }
}
