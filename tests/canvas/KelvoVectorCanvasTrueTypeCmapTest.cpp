// The character map's format-4 segment search and format-2 keys, which are prepared once per load, against the
// plain rule written out below: format 4 takes the first segment, scanning from segment 0, whose endCode is not
// below the code, and format 2 reads its 256 keys afresh for every code. Random maps (sorted, unsorted and
// overlapping segments, offsets into and past the glyph array, subtables cut short) and every committed font and
// fuzz seed must give the same glyph for every code, through the reader and through the outline font built on it.
#include "canvas/KelvoVectorCanvas.h"
#include "canvas/KelvoVectorCanvasFont.h"
#include "tests/canvas/TestFont.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cmap_test {

using test_font::Put16;
using test_font::TBytes;

// A big-endian read that gives 0 for a value not wholly inside the subtable.
uint32_t At16(const TBytes& Map, uint64_t Offset) {
    return Offset + 2 <= Map.size() ? uint32_t(Map[Offset] << 8 | Map[Offset + 1]) : 0;
}

uint16_t PlainFormat4(const TBytes& Map, uint32_t Code) {
    if (Code > 0xFFFF)
        return 0;
    const uint32_t segX2 = At16(Map, 6);
    for (uint32_t s = 0; s < segX2 / 2; ++s) {
        if (At16(Map, 14 + 2 * s) < Code)
            continue;
        const uint32_t start = At16(Map, 16 + segX2 + 2 * s);
        if (Code < start)
            return 0;
        const uint32_t delta = At16(Map, 16 + 2 * segX2 + 2 * s);
        const uint64_t rangeOffsetAt = 16 + 3 * uint64_t(segX2) + 2 * s;
        const uint32_t rangeOffset = At16(Map, rangeOffsetAt);
        if (rangeOffset == 0)
            return uint16_t(Code + delta);
        const uint32_t g = At16(Map, rangeOffsetAt + rangeOffset + 2 * uint64_t(Code - start));
        return g != 0 ? uint16_t(g + delta) : 0;
    }
    return 0;
}

// The keys depend on the subtable alone, so the rule reads them once per subtable rather than once per code.
struct TPlainFormat2 {
    const TBytes& Map;
    uint32_t Keys[256] = {}, MaxKey = 0;

    explicit TPlainFormat2(const TBytes& Map) : Map(Map) {
        for (uint32_t i = 0; i < 256; ++i)
            MaxKey = std::max(MaxKey, Keys[i] = At16(Map, 6 + 2 * i) / 8);
    }

    uint16_t operator()(uint32_t Code) const {
        if (Code > 0xFFFF || Map.size() < 518)
            return 0;
        const uint64_t arrayAt = 518 + 8 * uint64_t(MaxKey + 1);
        const uint64_t entries = Map.size() > arrayAt ? (Map.size() - arrayAt) / 2 : 0;
        const uint32_t key = Keys[Code < 256 ? Code : Code >> 8];
        if (key == 0)
            return Code < 256 && Code < entries ? uint16_t(At16(Map, arrayAt + 2 * Code)) : 0;
        if (Code < 256)
            return 0;
        const uint64_t subHeader = 518 + 8 * uint64_t(key);
        const uint32_t firstCode = At16(Map, subHeader), count = At16(Map, subHeader + 2);
        const uint32_t delta = At16(Map, subHeader + 4), rangeOffset = At16(Map, subHeader + 6);
        const uint32_t low = Code & 255;
        if (low < firstCode || low >= firstCode + count)
            return 0;
        const uint32_t index = (low - firstCode) + ((rangeOffset - (8 * (MaxKey - key) + 2)) >> 1);
        if (index >= entries)
            return 0;
        const uint32_t g = At16(Map, arrayAt + 2 * uint64_t(index));
        return g != 0 ? uint16_t(g + delta) : 0;
    }
};

// A subtable as stored in the font, and the bytes that its 16-bit length field lets the reader copy.
struct TMap {
    TBytes Stored, Copy;
};

TMap WithLength(TBytes Stored, uint32_t Length) {
    Stored[2] = uint8_t(Length >> 8), Stored[3] = uint8_t(Length);
    TBytes copy(Stored.begin(), Stored.begin() + std::ptrdiff_t(std::min<size_t>(Stored.size(), Length)));
    return {std::move(Stored), std::move(copy)};
}

TMap RandomFormat4(std::mt19937& Rng) {
    auto pick = [&](uint32_t n) { return uint32_t(Rng() % n); };
    // Some maps without a segment, whose header is followed by whatever the other arrays hold.
    const uint32_t segments = pick(12) == 0 ? 0 : 1 + (pick(8) == 0 ? pick(240) : pick(48));
    const uint32_t shape = pick(4); // 0 sorted and disjoint, 1 sorted ends overlapping, 2 unsorted, 3 tight range
    std::vector<uint32_t> ends(segments), starts(segments);
    // Some ends at the bottom of the range, where codes 0 and 1 fall between them.
    for (uint32_t s = 0; s < segments; ++s)
        ends[s] = pick(12) == 0 ? pick(3) : shape == 3 ? 0x4E00 + pick(64) : pick(0x10000);
    if (shape < 2)
        std::sort(ends.begin(), ends.end());
    if (segments > 0 && pick(2))
        ends.back() = 0xFFFF;
    for (uint32_t s = 0; s < segments; ++s) {
        const uint32_t below = shape == 0 ? ends[s] - (s ? ends[s - 1] : 0) : 600;
        starts[s] = pick(10) == 0 ? ends[s] + pick(3) : ends[s] - std::min(ends[s], pick(below + 1));
        starts[s] &= 0xFFFF;
    }
    // Half of the maps without a segment give an odd count of 1.
    const uint32_t segX2 = 2 * segments + (pick(segments == 0 ? 2 : 10) == 0 ? 1 : 0);
    const uint32_t arrayEntries = pick(300);
    TBytes m;
    Put16(m, 4), Put16(m, 0), Put16(m, 0), Put16(m, segX2), Put16(m, 0), Put16(m, 0), Put16(m, 0);
    for (uint32_t e : ends)
        Put16(m, e);
    if (segX2 & 1)
        m.push_back(uint8_t(pick(256)));        // an odd count shifts every later array by a byte
    Put16(m, pick(3) == 0 ? pick(0x10000) : 0); // reservedPad, which no look-up may take for an end
    for (uint32_t s : starts)
        Put16(m, s);
    for (uint32_t s = 0; s < segments; ++s)
        Put16(m, pick(3) == 0 ? 0 : pick(0x10000));
    for (uint32_t s = 0; s < segments; ++s) {
        // Zero (delta only), into the glyph array, or anywhere (far past the subtable's end).
        const uint32_t kind = pick(3);
        const uint32_t fromField = 2 * (segments - s);
        Put16(m, kind == 0 ? 0 : kind == 1 ? fromField + 2 * pick(arrayEntries + 1) : pick(0x10000));
    }
    for (uint32_t i = 0; i < arrayEntries; ++i)
        Put16(m, pick(4) == 0 ? 0 : pick(0x10000));
    // Mostly whole; sometimes cut inside any of its arrays, or claiming more segments than are stored.
    uint32_t length = uint32_t(m.size());
    if (pick(6) == 0)
        length = 4 + pick(length - 3);
    if (pick(10) == 0) {
        const uint32_t claimed = segX2 + 2 * (1 + pick(64));
        m[6] = uint8_t(claimed >> 8), m[7] = uint8_t(claimed);
    }
    return WithLength(m, std::min<uint32_t>(length, 0xFFFF));
}

TMap RandomFormat2(std::mt19937& Rng) {
    auto pick = [&](uint32_t n) { return uint32_t(Rng() % n); };
    const uint32_t subHeaders = 1 + pick(12), arrayEntries = pick(600);
    TBytes m;
    Put16(m, 2), Put16(m, 0), Put16(m, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        // Mostly single bytes; lead bytes name a subheader, some by a key that is not a multiple of 8.
        const uint32_t k = pick(3) == 0 ? pick(subHeaders) : 0;
        Put16(m, 8 * k + (pick(8) == 0 ? pick(8) : 0));
    }
    for (uint32_t k = 0; k < subHeaders; ++k) {
        const uint32_t first = pick(256), count = pick(4) == 0 ? pick(0x10000) : pick(257 - first);
        const uint32_t fromField = 8 * (subHeaders - 1 - k) + 2;
        const uint32_t kind = pick(3);
        Put16(m, first), Put16(m, count), Put16(m, pick(0x10000));
        // Into the glyph array, short of it (the difference wraps), or anywhere.
        Put16(m, kind == 0 ? fromField + 2 * pick(arrayEntries + 1) : kind == 1 ? pick(fromField + 1) : pick(0x10000));
    }
    for (uint32_t i = 0; i < arrayEntries; ++i)
        Put16(m, pick(4) == 0 ? 0 : pick(0x10000));
    uint32_t length = uint32_t(m.size());
    if (pick(6) == 0)
        length = 500 + pick(length - 499); // some cut short of the whole key header
    return WithLength(m, length);
}

// The glyph of every code of the 16-bit range by the plain rule.
std::vector<uint16_t> PlainGlyphs(const TBytes& Map, uint16_t Format) {
    std::vector<uint16_t> glyphs(0x10000);
    const TPlainFormat2 format2(Map);
    for (uint32_t code = 0; code <= 0xFFFF; ++code)
        glyphs[code] = Format == 4 ? PlainFormat4(Map, code) : format2(code);
    return glyphs;
}

// The first code whose glyph differs, as a message; empty when all agree.
template <typename TLookUp> std::string FirstDifference(const std::vector<uint16_t>& Want, TLookUp LookUp) {
    for (uint32_t code = 0; code < Want.size(); ++code)
        if (const uint16_t got = LookUp(code); got != Want[code])
            return "code " + std::to_string(code) + ": glyph " + std::to_string(got) + ", the plain scan gives " +
                   std::to_string(Want[code]);
    return {};
}

// Every code of the 16-bit range, and some above it, through the reader and the outline font.
void ExpectPlainGlyphs(const TBytes& Font, const TBytes& Expected, uint16_t Format, const std::string& What) {
    TKelvoVectorCanvasTrueTypeFont reader(Font.data(), int32_t(Font.size()), 3, 1, 0x409);
    ASSERT_EQ(reader.ErrorCode, 0) << What;
    ASSERT_EQ(reader.CharacterMapFormat, Format) << What;
    TKelvoVectorCanvasFont font;
    ASSERT_TRUE(font.LoadTrueType(Font.data(), int32_t(Font.size()), 3, 1, 0x409, 0)) << What;
    const std::vector<uint16_t> want = PlainGlyphs(Expected, Format);
    ASSERT_EQ(FirstDifference(want, [&](uint32_t c) { return reader.GetGlyphIndex(c); }), "") << What << ", reader";
    ASSERT_EQ(FirstDifference(want, [&](uint32_t c) { return font.GetGlyphIndex(c); }), "") << What << ", font";
    for (uint32_t code : {0x10000u, 0x10041u, 0xFFFFFFFFu})
        ASSERT_EQ(reader.GetGlyphIndex(code), 0) << What << " code " << code;
}

TBytes FontWithMap(const TBytes& Map) {
    test_font::TFont f;
    f.Records.push_back(test_font::SimpleGlyph({{{0, 0}, {10, 0}, {10, 10}}}));
    f.CharacterMap = Map;
    return f.Build();
}

TBytes ReadFile(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace cmap_test

using namespace cmap_test;

TEST(TrueTypeCharacterMap, RandomMapsGiveThePlainScansGlyphs) {
    std::mt19937 rng(62);
    for (int i = 0; i < 120; ++i) {
        const TMap map = RandomFormat4(rng);
        ExpectPlainGlyphs(FontWithMap(map.Stored), map.Copy, 4, "format-4 map " + std::to_string(i));
        if (HasFatalFailure())
            return;
    }
    for (int i = 0; i < 60; ++i) {
        const TMap map = RandomFormat2(rng);
        ExpectPlainGlyphs(FontWithMap(map.Stored), map.Copy, 2, "format-2 map " + std::to_string(i));
        if (HasFatalFailure())
            return;
    }
}

// Maps whose segment count leaves bytes after the ends: those bytes are no segment. A count of 1 (half a segment)
// with data after the header maps nothing, not even code 0, which the bytes after the header would map to glyph 7
// if they were read as a segment. The reservedPad after one segment 0x41..0x41 (0xA000 here) is no end either:
// read as one, it would map code 0x9000 to itself.
TEST(TrueTypeCharacterMap, BytesBeyondTheSegmentCountAreNoSegment) {
    const struct {
        const char* What;
        TBytes Map;
        std::vector<std::pair<uint32_t, uint16_t>> Glyphs; // code, glyph
    } cases[] = {
        {"segCountX2 1",
         {0x00, 0x04, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x07, 0x00},
         {{0, 0}}},
        {"reservedPad 0xA000",
         {0x00, 0x04, 0x00, 0x18, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00},
         {{0x9000, 0}, {0x41, 0x41}, {0x42, 0}}},
    };
    for (const auto& c : cases) {
        const TBytes font = FontWithMap(c.Map);
        TKelvoVectorCanvasTrueTypeFont reader(font.data(), int32_t(font.size()), 3, 1, 0x409);
        ASSERT_EQ(reader.ErrorCode, 0) << c.What;
        for (const auto& [code, glyph] : c.Glyphs)
            EXPECT_EQ(reader.GetGlyphIndex(code), glyph) << c.What << ", code " << code;
        ExpectPlainGlyphs(font, c.Map, 4, c.What);
    }
}

// Unsorted ends: the search must land on the first segment that reaches the code, not on the segment whose end
// comes next above it. Segment 1 (0x30..0x50) reaches code 0x45 first although segment 2 ends nearer (0x46).
TEST(TrueTypeCharacterMap, UnsortedSegmentsTakeTheFirstThatReaches) {
    TBytes m;
    Put16(m, 4), Put16(m, 0), Put16(m, 0), Put16(m, 8), Put16(m, 0), Put16(m, 0), Put16(m, 0);
    for (uint32_t end : {0x20, 0x50, 0x46, 0xFFFF})
        Put16(m, end);
    Put16(m, 0);
    for (uint32_t start : {0x10, 0x30, 0x40, 0xFFFF})
        Put16(m, start);
    for (uint32_t delta : {1000, 2000, 3000, 1})
        Put16(m, delta);
    for (int s = 0; s < 4; ++s)
        Put16(m, 0);
    m[3] = uint8_t(m.size());
    const TBytes font = FontWithMap(m);
    TKelvoVectorCanvasTrueTypeFont reader(font.data(), int32_t(font.size()), 3, 1, 0x409);
    ASSERT_EQ(reader.ErrorCode, 0);
    const struct {
        uint32_t code, glyph;
    } cases[] = {{0x10, 0x10 + 1000}, {0x20, 0x20 + 1000}, {0x21, 0},   {0x30, 0x30 + 2000}, {0x45, 0x45 + 2000},
                 {0x50, 0x50 + 2000}, {0x51, 0},           {0xFFFE, 0}, {0xFFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(reader.GetGlyphIndex(c.code), c.glyph) << std::hex << c.code;
    ExpectPlainGlyphs(font, m, 4, "unsorted");
}

// The test fonts, the fixtures and every fuzz seed, read under every platform and encoding and collection index
// (seeds also without their leading control byte): every format-2 or format-4 map they hold.
TEST(TrueTypeCharacterMap, CommittedFontsAndSeedsGiveThePlainScansGlyphs) {
    const std::filesystem::path root = PLIMBO_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"tests/canvas/fixtures", "fuzz/corpus/truetype", "fuzz/corpus/font"})
        for (const auto& entry : std::filesystem::directory_iterator(root / dir))
            if (entry.path().extension() != ".py")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 30u);
    std::set<std::pair<uint16_t, TBytes>> seen;
    std::set<uint16_t> formats;
    for (const auto& path : files) {
        const TBytes whole = ReadFile(path);
        ASSERT_FALSE(whole.empty()) << path;
        for (size_t skip : {0, 1}) {
            const TBytes data(whole.begin() + std::ptrdiff_t(skip), whole.end());
            for (uint32_t index = 0; index < 4; ++index)
                for (uint16_t platform = 0; platform < 4; ++platform)
                    for (uint16_t encoding = 0; encoding < 11; ++encoding) {
                        TKelvoVectorCanvasTrueTypeFont reader(data.data(), int32_t(data.size()), platform, encoding,
                                                              0x409, index);
                        const uint16_t format = reader.CharacterMapFormat;
                        if (reader.ErrorCode != 0 || (format != 2 && format != 4))
                            continue;
                        const TBytes map(reader.CharacterMapCopy.begin(), reader.CharacterMapCopy.end());
                        if (!seen.insert({format, map}).second)
                            continue;
                        formats.insert(format);
                        const std::string what = path.filename().string() + " skip " + std::to_string(skip) + " font " +
                                                 std::to_string(index) + " map " + std::to_string(platform) + "/" +
                                                 std::to_string(encoding);
                        const std::vector<uint16_t> want = PlainGlyphs(map, format);
                        ASSERT_EQ(FirstDifference(want, [&](uint32_t c) { return reader.GetGlyphIndex(c); }), "")
                            << what;
                        if (platform != 3 || encoding != 1)
                            continue;
                        TKelvoVectorCanvasFont font;
                        ASSERT_TRUE(font.LoadTrueType(data.data(), int32_t(data.size()), 3, 1, 0x409, int32_t(index)));
                        ASSERT_EQ(FirstDifference(want, [&](uint32_t c) { return font.GetGlyphIndex(c); }), "")
                            << what << ", font";
                    }
        }
    }
    EXPECT_EQ(formats, (std::set<uint16_t>{2, 4}));
    RecordProperty("maps", int(seen.size()));
}
