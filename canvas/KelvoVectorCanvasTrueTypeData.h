#pragma once
#include <cstdint>

#include "canvas/KelvoVectorCanvasHelpers.h"

// A bounded big-endian view of one table (or one glyph, or one character-map subtable) of the reader's font copy.
// Reads past its end yield 0, so a reader that walks a table can never leave it; offsets are 64-bit so that sums
// of 32-bit fields cannot wrap back into range. Used only inside the TrueType reader.
struct TKelvoVectorCanvasTrueTypeData {
    const uint8_t* Bytes = nullptr;
    uint32_t Size = 0;

    bool Has(uint64_t Offset, uint64_t Count) const { return Offset <= Size && Count <= Size - Offset; }
    uint8_t U8(uint64_t Offset) const { return Offset < Size ? Bytes[Offset] : 0; }
    uint16_t U16(uint64_t Offset) const { return Has(Offset, 2) ? ReadBE16(Bytes[Offset], Bytes[Offset + 1]) : 0; }
    int16_t S16(uint64_t Offset) const { return int16_t(U16(Offset)); }
    uint32_t U32(uint64_t Offset) const {
        return Has(Offset, 4) ? ReadBE32(Bytes[Offset], Bytes[Offset + 1], Bytes[Offset + 2], Bytes[Offset + 3]) : 0;
    }
    // The part from Offset on, at most Count bytes long, clipped to this view.
    TKelvoVectorCanvasTrueTypeData Part(uint64_t Offset, uint64_t Count) const {
        if (Offset >= Size)
            return {};
        const uint64_t left = Size - Offset;
        return {Bytes + Offset, uint32_t(Count < left ? Count : left)};
    }
};
