#include "canvas/KelvoVectorCanvasTrueType.h"

#include "canvas/KelvoVectorCanvasTrueTypeData.h"

#include <algorithm>

// The chosen subtable is copied (clipped to the 'cmap' table) and every look-up reads the copy through a bounded
// view, so offsets computed from hostile fields read zeros instead of leaving it. Each format computes the
// standard's answer and nothing more.
//
// The outline font asks for every code of the map's range, so what a look-up would otherwise redo for each code is
// built once per load. Format 4 takes the first segment whose endCode is not below the code. Scanning for it costs
// the segment count per code (thousands in CJK fonts, tens of thousands in hostile ones); instead the running
// maximum of the endCodes is kept, which never decreases, and the first segment whose running maximum reaches the
// code is the same segment: no earlier endCode reaches the code, or an earlier running maximum would. That holds
// for unsorted and overlapping segments alike, so the binary search needs no trust in the font's order. Format 2's
// 256 keys and their largest are likewise read once.

namespace {

using TData = TKelvoVectorCanvasTrueTypeData;

// Groups of 12 bytes (start, end, start glyph) searched with signed bounds: a code below the first group drives
// High to -1, which must end the search.
bool FindGroup(const TData& Map, uint64_t GroupsAt, uint32_t GroupCount, uint32_t Code, uint32_t& Start,
               uint32_t& StartGlyph) {
    // Only groups that lie inside the subtable count.
    const uint64_t fitting = Map.Size > GroupsAt ? (Map.Size - GroupsAt) / 12 : 0;
    int64_t low = 0, high = int64_t(GroupCount < fitting ? GroupCount : fitting) - 1;
    while (low <= high) {
        const int64_t mid = (low + high) / 2;
        const uint64_t group = GroupsAt + 12 * uint64_t(mid);
        const uint32_t start = Map.U32(group), end = Map.U32(group + 4);
        if (Code < start) {
            high = mid - 1;
        } else if (Code > end) {
            low = mid + 1;
        } else {
            Start = start;
            StartGlyph = Map.U32(group + 8);
            return true;
        }
    }
    return false;
}

} // namespace

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadCmap() {
    TTable table;
    if (FindTable("cmap", table) != 0)
        return 3;
    const TData cmap{FontCopy.data() + table.Offset, table.Length};
    const uint32_t recordCount = cmap.U16(2);
    for (uint32_t i = 0; i < recordCount && cmap.Has(4 + 8 * uint64_t(i), 8); ++i) {
        const uint64_t record = 4 + 8 * uint64_t(i);
        if (cmap.U16(record) != PlatformID || cmap.U16(record + 2) != EncodingID)
            continue;
        const uint32_t offset = cmap.U32(record + 4);
        if (!cmap.Has(offset, 4))
            return 2;
        CharacterMapFormat = cmap.U16(offset);
        uint32_t length;
        switch (CharacterMapFormat) {
        case 0:
        case 2:
        case 4:
        case 6:
            length = cmap.U16(offset + 2);
            break;
        case 8:
        case 10:
        case 12:
        case 13:
            length = cmap.U32(offset + 4);
            break;
        default:
            return 5;
        }
        const TData subtable = cmap.Part(offset, length);
        CharacterMapCopy.assign(subtable.Bytes, subtable.Bytes + subtable.Size);
        PrepareLookups();
        return 0;
    }
    return 4;
}

void TKelvoVectorCanvasTrueTypeFont::PrepareLookups() {
    const TData map{CharacterMapCopy.data(), uint32_t(CharacterMapCopy.size())};
    SegmentEndReach.clear();
    Format2MaxKey = 0;
    if (CharacterMapFormat == 4) {
        // An endCode past the copy reads as 0 and cannot raise the running maximum, so only those inside count.
        const uint32_t segments = map.U16(6) / 2, inside = map.Size > 14 ? (map.Size - 14) / 2 : 0;
        SegmentEndReach.resize(segments < inside ? segments : inside);
        uint16_t reach = 0;
        for (uint32_t s = 0; s < SegmentEndReach.size(); ++s)
            SegmentEndReach[s] = reach = std::max(reach, map.U16(14 + 2 * uint64_t(s)));
    } else if (CharacterMapFormat == 2) {
        for (uint32_t i = 0; i < 256; ++i) {
            Format2Keys[i] = map.U16(6 + 2 * i) / 8;
            Format2MaxKey = std::max<uint32_t>(Format2MaxKey, Format2Keys[i]);
        }
    }
}

uint16_t TKelvoVectorCanvasTrueTypeFont::GetGlyphIndex(uint32_t Code) {
    return LookupGlyphIndex(Code);
}

uint16_t TKelvoVectorCanvasTrueTypeFont::LookupGlyphIndex(uint32_t Code) {
    ErrorCode = 0;
    if (CharacterMapCopy.empty()) {
        ErrorCode = 6;
        return 0;
    }
    const TData map{CharacterMapCopy.data(), uint32_t(CharacterMapCopy.size())};
    switch (CharacterMapFormat) {
    case 0:
        return map.U8(6 + uint64_t(Code));

    case 2: {
        // Without its whole 256-key header the subtable maps nothing.
        if (Code > 0xFFFF || !map.Has(0, 518))
            return 0;
        const uint32_t maxKey = Format2MaxKey;
        const uint64_t arrayAt = 518 + 8 * uint64_t(maxKey + 1);
        const uint32_t entryCount = map.Size > arrayAt ? uint32_t(map.Size - arrayAt) / 2 : 0;
        const uint32_t key = Format2Keys[Code < 256 ? Code : Code >> 8];
        if (key == 0)
            return Code < 256 && Code < entryCount ? map.U16(arrayAt + 2 * Code) : 0;
        if (Code < 256)
            return 0; // a lead byte alone
        const uint64_t subHeader = 518 + 8 * uint64_t(key);
        const uint32_t firstCode = map.U16(subHeader), count = map.U16(subHeader + 2);
        const uint16_t delta = map.U16(subHeader + 4), rangeOffset = map.U16(subHeader + 6);
        const uint32_t low = Code & 255;
        if (low < firstCode || low >= firstCode + count)
            return 0;
        // idRangeOffset counts from its own field; a negative distance to the array wraps far past its end.
        const uint32_t index = (low - firstCode) + ((uint32_t(rangeOffset) - (8 * (maxKey - key) + 2)) >> 1);
        if (index >= entryCount)
            return 0;
        const uint16_t g = map.U16(arrayAt + 2 * uint64_t(index));
        return g != 0 ? uint16_t(g + delta) : 0;
    }

    case 4: {
        if (Code > 0xFFFF)
            return 0;
        const uint32_t segX2 = map.U16(6);
        const uint64_t starts = 16 + uint64_t(segX2), deltas = 16 + 2 * uint64_t(segX2),
                       rangeOffsets = 16 + 3 * uint64_t(segX2);
        const uint64_t s =
            uint64_t(std::lower_bound(SegmentEndReach.begin(), SegmentEndReach.end(), Code) - SegmentEndReach.begin());
        // Past the ends inside the copy every endCode reads 0, which only code 0 reaches.
        if (s == SegmentEndReach.size() && (Code != 0 || s >= segX2 / 2))
            return 0;
        const uint32_t start = map.U16(starts + 2 * s);
        if (Code < start)
            return 0;
        const uint16_t delta = map.U16(deltas + 2 * s);
        const uint64_t rangeOffsetAt = rangeOffsets + 2 * s;
        const uint16_t rangeOffset = map.U16(rangeOffsetAt);
        if (rangeOffset == 0)
            return uint16_t(Code + delta);
        const uint16_t g = map.U16(rangeOffsetAt + rangeOffset + 2 * uint64_t(Code - start));
        return g != 0 ? uint16_t(g + delta) : 0;
    }

    case 6: {
        const uint32_t first = map.U16(6), count = map.U16(8);
        return Code >= first && Code - first < count ? map.U16(10 + 2 * uint64_t(Code - first)) : 0;
    }

    case 10: {
        const uint32_t first = map.U32(12), count = map.U32(16);
        return Code >= first && Code - first < count ? map.U16(20 + 2 * uint64_t(Code - first)) : 0;
    }

    case 8:
    case 12:
    case 13: {
        const uint64_t groupsAt = CharacterMapFormat == 8 ? 8208 : 16;
        const uint32_t groupCount = map.U32(groupsAt - 4);
        uint32_t start, startGlyph;
        if (!FindGroup(map, groupsAt, groupCount, Code, start, startGlyph))
            return 0;
        if (CharacterMapFormat == 8) {
            // is32: a 16-bit code must not be marked as the high half of a 32-bit one, and a 32-bit code's high
            // half must be.
            const uint32_t probe = Code < 0x10000 ? Code : Code >> 16;
            const bool marked = (map.U8(12 + probe / 8) >> (7 - probe % 8)) & 1;
            if (marked != (Code >= 0x10000))
                return 0;
        }
        if (CharacterMapFormat == 13)
            return uint16_t(startGlyph);
        return uint16_t(Code - start + startGlyph);
    }

    default:
        return 0;
    }
}
