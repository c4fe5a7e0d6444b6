/*
 * Helpers that build WAV images byte by byte, all little-endian. Chunk wraps any content in an
 * identifier and a size that may differ from the real length. Fmt, FmtExtensible and Smpl fill
 * particular chunks. Riff joins finished chunks behind an outer header whose size it computes from
 * them. Chunks are never padded, so a test controls every byte the reader sees.
 */
#pragma once
// Builds WAV images chunk by chunk for the reader's tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wavbuild {

using TBytes = std::vector<uint8_t>;

// Low byte first, and only the low 16 bits of V survive, so 0x12345 writes 45 23.
inline void Put16(TBytes& B, uint32_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}

inline void Put32(TBytes& B, uint32_t V) {
    Put16(B, V & 0xFFFF);
    Put16(B, V >> 16);
}

// Copies exactly four characters without looking for a terminator, which lets an identifier such
// as "fmt\0" keep its zero byte.
inline void PutId(TBytes& B, const char* Id) {
    B.insert(B.end(), Id, Id + 4);
}

// One chunk: identifier, size (the content's length unless given) and content.
inline TBytes Chunk(const char* Id, const TBytes& Content, int64_t Size = -1) {
    TBytes B;
    PutId(B, Id);
    // A negative Size means the content's length; any other value is written as given, so a chunk
    // can claim more or fewer bytes than follow it.
    Put32(B, static_cast<uint32_t>(Size < 0 ? static_cast<int64_t>(Content.size()) : Size));
    B.insert(B.end(), Content.begin(), Content.end());
    return B;
}

// A zero BlockAlign is derived as Channels × Bits / 8 (stereo 16-bit gives 4), and the byte rate
// is Rate × BlockAlign, e.g. 48000 × 4 = 192000.
inline TBytes FormatContent(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t BlockAlign = 0) {
    TBytes B;
    if (BlockAlign == 0)
        BlockAlign = static_cast<uint16_t>(Channels * Bits / 8);
    Put16(B, Tag);
    Put16(B, Channels);
    Put32(B, Rate);
    Put32(B, Rate * BlockAlign);
    Put16(B, BlockAlign);
    Put16(B, Bits);
    return B;
}

inline TBytes Fmt(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t BlockAlign = 0) {
    return Chunk("fmt ", FormatContent(Tag, Channels, Rate, Bits, BlockAlign));
}

// WAVE_FORMAT_EXTENSIBLE with the given sub-format code (1 PCM, 3 float).
inline TBytes FmtExtensible(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t SubFormat) {
    TBytes B = FormatContent(65534, Channels, Rate, Bits);
    // Extension length 22: two bytes of valid bits, four of channel mask and the sixteen-byte
    // sub-format written below.
    Put16(B, 22);
    Put16(B, Bits);
    Put32(B, Channels == 1 ? 4 : 3);
    static const uint8_t Guid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Put16(B, SubFormat);
    B.insert(B.end(), Guid, Guid + 14);
    return Chunk("fmt ", B);
}

struct TLoopRecord {
    uint32_t Type, Start, End; // End inclusive, as stored
};

// Seven zero words, then the loop count, taken from Loops unless Count overrides it so a header
// can promise absent records, one more zero word, and six words per loop with type, start and end
// in the second to fourth.
inline TBytes Smpl(const std::vector<TLoopRecord>& Loops, int64_t Count = -1) {
    TBytes B;
    for (int I = 0; I < 7; ++I)
        Put32(B, 0);
    Put32(B, static_cast<uint32_t>(Count < 0 ? static_cast<int64_t>(Loops.size()) : Count));
    Put32(B, 0);
    for (const auto& L : Loops) {
        Put32(B, 0);
        Put32(B, L.Type);
        Put32(B, L.Start);
        Put32(B, L.End);
        Put32(B, 0);
        Put32(B, 0);
    }
    return Chunk("smpl", B);
}

inline TBytes Riff(const std::vector<TBytes>& Chunks, const char* Outer = "RIFF", const char* Form = "WAVE") {
    TBytes B;
    PutId(B, Outer);
    // Total counts the four-byte form identifier plus each chunk whole, header included: one chunk
    // of 10 content bytes gives 4 + 18 = 22.
    size_t Total = 4;
    for (const auto& C : Chunks)
        Total += C.size();
    Put32(B, static_cast<uint32_t>(Total));
    PutId(B, Form);
    for (const auto& C : Chunks)
        B.insert(B.end(), C.begin(), C.end());
    return B;
}

inline TBytes Samples16(const std::vector<int16_t>& Values) {
    TBytes B;
    for (int16_t V : Values)
        Put16(B, static_cast<uint16_t>(V));
    return B;
}

inline TBytes Samples24(const std::vector<int32_t>& Values) {
    TBytes B;
    for (int32_t V : Values) {
        uint32_t U = static_cast<uint32_t>(V);
        B.push_back(static_cast<uint8_t>(U));
        B.push_back(static_cast<uint8_t>(U >> 8));
        B.push_back(static_cast<uint8_t>(U >> 16));
    }
    return B;
}

inline TBytes Samples32(const std::vector<int32_t>& Values) {
    TBytes B;
    for (int32_t V : Values)
        Put32(B, static_cast<uint32_t>(V));
    return B;
}

// The float's bit pattern is copied unchanged, so NaN and infinities reach the image as they are.
inline TBytes SamplesFloat(const std::vector<float>& Values) {
    TBytes B;
    for (float V : Values) {
        uint32_t U;
        std::memcpy(&U, &V, 4);
        Put32(B, U);
    }
    return B;
}

} // namespace wavbuild
