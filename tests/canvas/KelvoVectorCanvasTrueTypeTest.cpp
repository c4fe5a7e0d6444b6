// The TrueType reader on the small fonts of fixtures/make_fonts.py: error codes, every character-map format, odd
// glyph encodings and composites, metrics and kerning. The real fonts are compared with FreeType in
// tests/oracle/truetype_test.cpp.
#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/TestFont.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> CheckedFixture(const std::string& Name) {
    std::ifstream in(std::string(PLIMBO_SOURCE_DIR "/tests/canvas/fixtures/") + Name, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(data.empty()) << Name;
    return data;
}

std::unique_ptr<TKelvoVectorCanvasTrueTypeFont> Load(const std::string& Name, uint16_t Platform = 3,
                                                     uint16_t Encoding = 1, uint32_t Index = 0) {
    const std::vector<uint8_t> data = CheckedFixture(Name);
    return std::make_unique<TKelvoVectorCanvasTrueTypeFont>(data.data(), int32_t(data.size()), Platform, Encoding,
                                                            0x409, Index);
}

using TPoints = std::vector<std::pair<int32_t, int32_t>>;

TPoints ContourPoints(const TKelvoVectorCanvasTrueTypeGlyph& Glyph, size_t Contour) {
    TPoints out;
    for (uint32_t i = 0; i < Glyph.Contours[Contour].Count; ++i)
        out.emplace_back(Glyph.ContourPoints(Contour)[i].x, Glyph.ContourPoints(Contour)[i].y);
    return out;
}

TPoints Moved(TPoints Points, int32_t DX, int32_t DY) {
    for (auto& p : Points)
        p = {p.first + DX, p.second + DY};
    return Points;
}

const TPoints kSquare = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};

} // namespace

TEST(TrueTypeReader, ErrorCodes) {
    const struct {
        const char* file;
        uint16_t platform, encoding;
        uint32_t index;
        uint16_t want;
    } cases[] = {
        {"basic.ttf", 3, 1, 0, 0},          {"sfnt-true.ttf", 3, 1, 0, 0},
        {"sfnt-otto.ttf", 3, 1, 0, 2},      {"head-magic.ttf", 3, 1, 0, 1},
        {"loca-format-2.ttf", 3, 1, 0, 2},  {"truncated.ttf", 3, 1, 0, 2},
        {"no-name.ttf", 3, 1, 0, 3},        {"no-kern.ttf", 3, 1, 0, 0},
        {"cmap-mac-only.ttf", 3, 1, 0, 4},  {"cmap-mac-only.ttf", 1, 0, 0, 0},
        {"cmap-format-14.ttf", 3, 1, 0, 5}, {"vertical-only.ttf", 3, 1, 0, 0},
        {"collection.ttc", 3, 1, 0, 0},     {"collection.ttc", 3, 1, 1, 0},
        {"collection.ttc", 3, 1, 2, 1},     {"collection.ttc", 3, 1, 0xFFFFFFFF, 1},
        {"collection-v3.ttc", 3, 1, 0, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Load(c.file, c.platform, c.encoding, c.index)->ErrorCode, c.want) << c.file << " " << c.index;

    TKelvoVectorCanvasTrueTypeFont none(nullptr, 0, 3, 1, 0x409, 0);
    EXPECT_EQ(none.ErrorCode, 7);
    const std::vector<uint8_t> basic = CheckedFixture("basic.ttf");
    TKelvoVectorCanvasTrueTypeFont shortHeader(basic.data(), 11, 3, 1, 0x409, 0);
    EXPECT_EQ(shortHeader.ErrorCode, 2);

    // A reader without a character map answers look-ups with glyph 0 and code 6.
    auto noName = Load("no-name.ttf");
    EXPECT_EQ(noName->GetGlyphIndex('A'), 0);
    EXPECT_EQ(noName->ErrorCode, 6);
    EXPECT_EQ(noName->GetGlyph('A'), &noName->Glyphs[0]);
    EXPECT_EQ(Load("head-magic.ttf")->GetGlyph('A'), nullptr); // failed before the glyphs were sized
}

TEST(TrueTypeReader, CollectionFacesAndTheirTables) {
    auto first = Load("collection.ttc", 3, 1, 0);
    auto second = Load("collection.ttc", 3, 1, 1);
    EXPECT_EQ(first->GetGlyphCount(), 70);
    EXPECT_EQ(second->GetGlyphCount(), 30);
    EXPECT_EQ(second->GetGlyphIndex('A'), 36);
    EXPECT_EQ(second->NamingStrings[1], u"Plimbo Fixture");
}

TEST(TrueTypeReader, EveryCharacterMapFormat) {
    const struct {
        uint16_t platform, encoding;
        uint32_t code;
        uint16_t want;
    } cases[] = {
        // format 0
        {1, 0, 65, 56},
        {1, 0, 255, 250},
        {1, 0, 256, 0},
        // format 2: single bytes through the array, two-byte codes through subheader 1 (idDelta 100)
        {3, 2, 0x41, 36},
        {3, 2, 0x81, 0},
        {3, 2, 0x8140, 105},
        {3, 2, 0x8141, 0},
        {3, 2, 0x8143, 108},
        {3, 2, 0x8144, 0},
        {3, 2, 0x813F, 0},
        {3, 2, 0x8240, 0},
        {3, 2, 0x10000, 0},
        // format 4
        {3, 1, 0x41, 36},
        {3, 1, 0x20, 3},
        {3, 1, 0x7F, 0},
        {3, 1, 0x80, 0},
        {3, 1, 0x81, 65},
        {3, 1, 0x83, 0},
        {3, 1, 0x85, 68},
        {3, 1, 0xFFFF, 0},
        {3, 1, 0x10000, 0},
        // format 6
        {1, 1, 31, 0},
        {1, 1, 32, 10},
        {1, 1, 34, 12},
        {1, 1, 35, 0},
        // format 8
        {3, 7, 0x41, 40},
        {3, 7, 0x5A, 65},
        {3, 7, 0x10001, 501},
        {3, 7, 0x1004F, 579},
        {3, 7, 0x10050, 0},
        {3, 7, 1, 0},
        // format 10
        {3, 8, 0x103FF, 0},
        {3, 8, 0x10400, 50},
        {3, 8, 0x10401, 0},
        {3, 8, 0x10403, 53},
        {3, 8, 0x10404, 0},
        // format 12
        {3, 10, 0x1F, 0},
        {3, 10, 0x21, 4},
        {3, 10, 0x7E, 97},
        {3, 10, 0x10001, 501},
        {3, 10, 0x10050, 0},
        {3, 10, 0xFFFFFFFF, 0},
        // format 13
        {0, 6, 0x4DFF, 0},
        {0, 6, 0x4E00, 7},
        {0, 6, 0x7000, 7},
        {0, 6, 0x9FFF, 7},
        {0, 6, 0xA000, 0},
    };
    for (const auto& c : cases) {
        auto font = Load("cmap-formats.ttf", c.platform, c.encoding);
        ASSERT_EQ(font->ErrorCode, 0) << c.platform << "," << c.encoding;
        EXPECT_EQ(font->GetGlyphIndex(c.code), c.want)
            << "format " << font->CharacterMapFormat << " code 0x" << std::hex << c.code;
        EXPECT_EQ(font->ErrorCode, 0);
    }
    EXPECT_EQ(Load("cmap-formats.ttf", 0, 5)->ErrorCode, 5); // format 14 holds variation sequences only
}

TEST(TrueTypeReader, SimpleGlyphEncodings) {
    auto font = Load("glyphs.ttf");
    ASSERT_EQ(font->ErrorCode, 0);
    // A flag with its repeat bit and count 3 serves four points.
    const auto& repeated = font->Glyphs[2];
    ASSERT_EQ(repeated.Contours.size(), 1u);
    EXPECT_EQ(ContourPoints(repeated, 0), (TPoints{{10, 1}, {30, 3}, {60, 6}, {100, 10}}));
    for (const auto& p : repeated.Points)
        EXPECT_EQ(p.OnCurve, 1);
    // Short negative, "same", 16-bit and short positive coordinates; the second contour continues from the first.
    const auto& shortForms = font->Glyphs[3];
    ASSERT_EQ(shortForms.Contours.size(), 2u);
    EXPECT_EQ(ContourPoints(shortForms, 0), (TPoints{{-5, -7}, {-5, -4}, {15, 6}}));
    EXPECT_EQ(ContourPoints(shortForms, 1), (TPoints{{45, 26}, {51, 56}, {1, 96}}));
    EXPECT_EQ(shortForms.Points.size(), 6u);
    // The space-like first glyphs of another font have no data at all.
    auto basic = Load("basic.ttf");
    EXPECT_TRUE(basic->Glyphs[5].Contours.empty());
    EXPECT_EQ(basic->Glyphs[5].XMax, 0);
}

TEST(TrueTypeReader, CompositeGlyphs) {
    auto font = Load("glyphs.ttf");
    ASSERT_EQ(font->ErrorCode, 0);
    const TPoints repeated = ContourPoints(font->Glyphs[2], 0);
    const TPoints half = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
    const struct {
        uint16_t glyph;
        std::vector<TPoints> want;
    } cases[] = {
        {4, {Moved(repeated, 100, 0), Moved(kSquare, 0, 50)}},
        {5, {Moved(half, 100, 0)}}, // a scaled component's offset stays as given without SCALED_COMPONENT_OFFSET
        {6, {Moved(half, 100, 0)}}, // and with UNSCALED_COMPONENT_OFFSET
        {7, {kSquare, Moved(kSquare, 64, 0), Moved(kSquare, -64, 0)}}, // 30, 31, -40 on the grid
        {8, {kSquare, Moved(kSquare, 100, 100), kSquare, kSquare}},    // point 0 onto point 2; then no match
        {9, {Moved(kSquare, 7, 7), kSquare}},                          // a composite above adds its outline
        {10, {Moved(repeated, 100, 0), Moved(kSquare, 0, 50)}},        // a composite below adds its outline
        {12, {kSquare}},                                               // naming itself adds nothing
        {13, {}},                                                      // component index past the glyph count
        {14, {}},                                                      // descending end points
        {15, {}},                                                      // coordinates past the glyph's data
        {17, {{{0, 0}, {0, 100}, {-100, 100}, {-100, 0}}}},            // a 2x2 quarter turn
        {18, {kSquare, kSquare, kSquare, kSquare, kSquare}},           // more points than maxCompositePoints
    };
    for (const auto& c : cases) {
        const auto& g = font->Glyphs[c.glyph];
        ASSERT_EQ(g.Contours.size(), c.want.size()) << "glyph " << c.glyph;
        size_t flat = 0;
        for (size_t k = 0; k < c.want.size(); ++k) {
            EXPECT_EQ(ContourPoints(g, k), c.want[k]) << "glyph " << c.glyph << " contour " << k;
            EXPECT_EQ(g.Contours[k].First, flat); // contours follow one another in the flat list
            flat += g.Contours[k].Count;
        }
        EXPECT_EQ(g.Points.size(), flat) << "glyph " << c.glyph;
        EXPECT_TRUE(g.CompositeSubGlyphs.empty());
    }
    EXPECT_EQ(font->Glyphs[16].MetricsGlyph, 2);
    EXPECT_EQ(font->Glyphs[4].MetricsGlyph, -1);
}

TEST(TrueTypeReader, FixedPointSteps) {
    const struct {
        int32_t a, b, want;
    } products[] = {{100, 0x8000, 50}, {-100, 0x8000, -50}, {3, 0x8000, 2}, {-3, 0x8000, -2}, {1, 0x7FFF, 0}};
    for (const auto& p : products)
        EXPECT_EQ(TKelvoVectorCanvasTrueTypeFont::MulFixed(p.a, p.b), p.want) << p.a << " x " << p.b;
    EXPECT_EQ(TKelvoVectorCanvasTrueTypeFont::SqrtFixed(4 << 16), 2 << 16);
    EXPECT_EQ(TKelvoVectorCanvasTrueTypeFont::SqrtFixed(2 << 16), 92681); // 1.41421 in 16.16
    EXPECT_EQ(TKelvoVectorCanvasTrueTypeFont::SqrtFixed(-5), 0);
    auto font = Load("glyphs.ttf");
    int32_t x, y;
    TKelvoVectorCanvasTrueTypeFont::FindContourPoint(font->Glyphs[3], 4, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(51, 56));
    TKelvoVectorCanvasTrueTypeFont::FindContourPoint(font->Glyphs[3], 6, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));
}

TEST(TrueTypeReader, MetricsAndAccessors) {
    auto font = Load("basic.ttf");
    ASSERT_EQ(font->ErrorCode, 0);
    ASSERT_LT(font->NumOfLongHorMetrics, font->GetGlyphCount());
    EXPECT_EQ(font->UnitsPerEm, 1000);
    EXPECT_EQ(font->Ascender, 800);
    EXPECT_EQ(font->Descender, -200);
    // Glyphs past the long metrics repeat the last advance and read their own left side bearing.
    EXPECT_EQ(font->Glyphs[10].AdvanceWidth, 510);
    EXPECT_EQ(font->Glyphs[10].LeftSideBearing, 10);
    EXPECT_EQ(font->Glyphs[65].AdvanceWidth, 600);
    EXPECT_EQ(font->Glyphs[65].LeftSideBearing, 65);
    EXPECT_EQ(font->Glyphs[65].RightSideBearing, 600 - 65);
    const auto& notdef = font->Glyphs[0];
    EXPECT_EQ(notdef.RightSideBearing, notdef.AdvanceWidth - (notdef.LeftSideBearing + 100));

    EXPECT_EQ(font->GetContourCount(0), 1u);
    EXPECT_EQ(font->GetPointCount(0, 0), 4u);
    EXPECT_EQ(font->GetPointX(0, 0, 2), 100);
    EXPECT_EQ(font->GetPointY(0, 0, 2), 100);
    EXPECT_EQ(font->GetPointOnCurve(0, 0, 2), 1);
    EXPECT_EQ(font->GetGlyphXMax(0), 100);
    EXPECT_EQ(font->GetContourCount(70), 0u);
    EXPECT_EQ(font->GetPointCount(0, 1), 0u);
    EXPECT_EQ(font->GetPointX(0, 0, 4), 0);
    EXPECT_EQ(font->GetGlyphYMax(70), 0);
    EXPECT_EQ(font->GetGlyph('A'), &font->Glyphs[36]);

    // Without 'hhea' and 'hmtx' the vertical tables stand in; advance widths stay 0.
    auto vertical = Load("vertical-only.ttf");
    ASSERT_EQ(vertical->ErrorCode, 0);
    for (const auto& g : vertical->Glyphs) {
        EXPECT_EQ(g.AdvanceWidth, 0);
        EXPECT_EQ(g.AdvanceHeight, 1000);
        EXPECT_EQ(g.TopSideBearing, 100);
    }
    EXPECT_EQ(vertical->Ascender, 500);
}

TEST(TrueTypeReader, Kerning) {
    // Pairs stored out of order are sorted and searched; keys outside the pairs give 0.
    auto basic = Load("basic.ttf");
    ASSERT_EQ(basic->KerningTables.size(), 1u);
    EXPECT_TRUE(basic->KerningTables[0].Sorted);
    const struct {
        uint16_t left, right;
        int16_t want;
    } pairs[] = {{36, 55, -40}, {3, 36, -20}, {40, 41, -10}, {36, 37, 5}, {0, 0, 0}, {3, 35, 0}, {69, 69, 0}};
    for (const auto& p : pairs)
        EXPECT_EQ(basic->GetKerning(p.left, p.right, true), p.want) << p.left << "," << p.right;
    EXPECT_EQ(basic->GetKerning(36, 55, false), 0);
    EXPECT_TRUE(Load("no-kern.ttf")->KerningTables.empty());

    auto font = Load("kern-subtables.ttf");
    ASSERT_EQ(font->ErrorCode, 0); // a broken last subtable does not fail the font
    // The cross-stream, format 2 and broken subtables hold no pairs and are dropped.
    ASSERT_EQ(font->KerningTables.size(), 5u);
    // A subtable holding one pair twice stays unsorted; the sort left the second occurrence first.
    EXPECT_FALSE(font->KerningTables[0].Sorted);
    EXPECT_EQ(font->GetKerning(5, 6, true), -20);
    EXPECT_EQ(font->GetKerning(1, 2, true), 3);
    // -10, then an override of -30, then -5 added; the vertical subtable apart; cross-stream and format 2 skipped.
    EXPECT_EQ(font->GetKerning(7, 8, true), -35);
    EXPECT_EQ(font->GetKerning(7, 8, false), 44);
    for (const auto& table : font->KerningTables)
        EXPECT_FALSE(table.Pairs.empty());
    EXPECT_EQ(font->GetKerning(9, 10, true), 0);
}

// Fonts assembled here; the expected outlines are worked out from the fixture's own numbers.
namespace {

using namespace test_font;

std::unique_ptr<TKelvoVectorCanvasTrueTypeFont> Load(const TFont& Font) {
    const TBytes data = Font.Build();
    auto font = std::make_unique<TKelvoVectorCanvasTrueTypeFont>(data.data(), int32_t(data.size()), 3, 1, 0x409, 0);
    EXPECT_EQ(font->ErrorCode, 0);
    return font;
}

std::vector<TPoints> Outline(const TKelvoVectorCanvasTrueTypeFont& Font, uint16_t Glyph) {
    const TKelvoVectorCanvasTrueTypeGlyph& g = Font.Outline(Glyph);
    std::vector<TPoints> out;
    for (size_t c = 0; c < g.Contours.size(); ++c)
        out.push_back(ContourPoints(g, c));
    return out;
}

const TPoints kTriangle = {{0, 0}, {300, 0}, {150, 200}};
const TPoints kAccent = {{0, 0}, {50, 0}, {50, 40}, {0, 40}};

test_font::TContour Contour(const TPoints& Points) {
    test_font::TContour c;
    for (const auto& [x, y] : Points)
        c.push_back({x, y});
    return c;
}

} // namespace

// A component that is itself composite brings its whole outline, whether its index lies above or below; a cycle
// brings nothing of the glyph it leads back to, and a chain nested too deep brings nothing at all.
TEST(TrueTypeReader, NestedCompositesAreFlattenedWhole) {
    TFont f;
    f.Records = {
        SimpleGlyph({Contour(kTriangle)}),                      // 0
        CompositeGlyph({{kXY, 0, 10, 20}, {kXY, 3, 100, 700}}), // 1: a letter with an accent above it
        CompositeGlyph({{kXY, 4, 0, 0}}),                       // 2: ... 2 -> 4 -> 2
        CompositeGlyph({{kXY, 5, 1, 2}}),                       // 3: the accent, itself composite
        CompositeGlyph({{kXY, 2, 30, 30}, {kXY, 5, 5, 5}}),     // 4
        SimpleGlyph({Contour(kAccent)}),                        // 5
        CompositeGlyph({{kXY, 1, -1000, 0}, {kXY, 0, 400, 0}}), // 6: two levels down
    };
    // A chain 7 -> 8 -> ... -> 26 -> 27 (simple), each link one unit to the right: 20 levels of composites.
    for (uint16_t g = 7; g <= 26; ++g)
        f.Records.push_back(CompositeGlyph({{kXY, uint16_t(g + 1), 1, 0}}));
    f.Records.push_back(SimpleGlyph({Contour(kAccent)}));
    auto font = Load(f);

    EXPECT_EQ(Outline(*font, 1), (std::vector<TPoints>{Moved(kTriangle, 10, 20), Moved(kAccent, 101, 702)}));
    EXPECT_EQ(Outline(*font, 3), (std::vector<TPoints>{Moved(kAccent, 1, 2)}));
    EXPECT_EQ(Outline(*font, 6),
              (std::vector<TPoints>{Moved(kTriangle, -990, 20), Moved(kAccent, -899, 702), Moved(kTriangle, 400, 0)}));
    // Glyph 2 is flattened first: its component 4 meets 2 again, which adds nothing, then the accent at (5, 5).
    EXPECT_EQ(Outline(*font, 2), (std::vector<TPoints>{Moved(kAccent, 5, 5)}));
    EXPECT_EQ(Outline(*font, 4), (std::vector<TPoints>{Moved(kAccent, 5, 5)}));
    EXPECT_TRUE(Outline(*font, 7).empty()) << "20 levels of composites";
    EXPECT_EQ(Outline(*font, 23), (std::vector<TPoints>{Moved(kAccent, 4, 0)})) << "4 levels";
    EXPECT_EQ(Outline(*font, 26), (std::vector<TPoints>{Moved(kAccent, 1, 0)}));
}

// The offset of a scaled component is scaled only with SCALED_COMPONENT_OFFSET and without
// UNSCALED_COMPONENT_OFFSET.
TEST(TrueTypeReader, ComponentOffsetsScaleOnlyWhenAskedTo) {
    const TPoints rectangle = {{0, 0}, {60, 0}, {60, 40}, {0, 40}};
    const TPoints half = {{0, 0}, {30, 0}, {30, 20}, {0, 20}};
    const TPoints wide = {{0, 0}, {30, 0}, {30, 60}, {0, 60}}; // x 0.5, y 1.5
    const struct {
        uint16_t flags;
        std::vector<int16_t> scale;
        TPoints want;
    } cases[] = {
        {kXY | kScale, {0x2000}, Moved(half, 100, -40)},
        {kXY | kScale | kScaledOffset, {0x2000}, Moved(half, 50, -20)},
        {kXY | kScale | kScaledOffset | kUnscaledOffset, {0x2000}, Moved(half, 100, -40)},
        {kXY | kScale | kUnscaledOffset, {0x2000}, Moved(half, 100, -40)},
        {kXY | kXYScale | kScaledOffset, {0x2000, 0x6000}, Moved(wide, 50, -60)},
        {kXY | kXYScale, {0x2000, 0x6000}, Moved(wide, 100, -40)},
    };
    for (const auto& c : cases) {
        TFont f;
        f.Records = {SimpleGlyph({Contour(rectangle)}), CompositeGlyph({{c.flags, 0, 100, -40, c.scale}})};
        EXPECT_EQ(Outline(*Load(f), 1), (std::vector<TPoints>{c.want})) << "flags 0x" << std::hex << c.flags;
    }
}

// Glyphs whose 'loca' entries name one 'glyf' record share its decoded outline: one copy of the points, whatever
// the number of glyphs.
TEST(TrueTypeReader, GlyphsNamingOneRecordShareItsOutline) {
    TFont f;
    f.Records = {SimpleGlyph({Contour(kTriangle)}), CompositeGlyph({{kXY, 4, 7, 0}})};
    // Glyphs 0, 2 and 4 span record 0; 1 and 3 run backwards (no data); 5 is the composite naming glyph 4.
    f.Loca = {0, 1, 0, 1, 0, 1, 2};
    auto font = Load(f);
    for (uint16_t g : {2, 4}) {
        EXPECT_EQ(font->Glyphs[g].OutlineGlyph, 0) << g;
        EXPECT_TRUE(font->Glyphs[g].Points.empty()) << g;
        EXPECT_EQ(Outline(*font, g), (std::vector<TPoints>{kTriangle})) << g;
        EXPECT_EQ(font->GetPointX(g, 0, 1), 300);
        EXPECT_EQ(font->GetContourCount(g), 1u);
        EXPECT_EQ(font->GetGlyphXMax(g), 300);
    }
    EXPECT_EQ(font->Glyphs[0].OutlineGlyph, -1);
    EXPECT_TRUE(Outline(*font, 1).empty());
    EXPECT_EQ(Outline(*font, 5), (std::vector<TPoints>{Moved(kTriangle, 7, 0)}));
}

// A repeat count that runs past the last point is cut there; the coordinates follow the count byte.
TEST(TrueTypeReader, FlagRepeatPastThePointCountIsCut) {
    TBytes glyph;
    for (uint16_t v : {1, 0, 0, 300, 200, 2, 0}) // one contour, box, end point 2, no instructions
        Put16(glyph, v);
    glyph.push_back(0x09); // on the curve, 16-bit deltas, repeated...
    glyph.push_back(200);  // ...200 more times, for a glyph of three points
    for (int16_t v : {0, 300, -150, 0, 0, 200})
        Put16(glyph, uint16_t(v));
    TFont f;
    f.Records = {glyph};
    auto font = Load(f);
    EXPECT_EQ(Outline(*font, 0), (std::vector<TPoints>{kTriangle}));
}

// A header claiming 60,000 subtables keeps the two that hold pairs; the others are dropped, so a look-up walks two.
TEST(TrueTypeReader, KerningKeepsOnlySubtablesWithPairs) {
    TFont f;
    f.Records = {SimpleGlyph({Contour(kTriangle)})};
    f.Kern = KernTable({{0x0001, {{1, 2, -30}, {3, 4, 9}}}, {0x0001, {{1, 2, -5}}}}, 60000);
    for (int i = 0; i < 3; ++i) // a format-2 subtable header of length 0: every further claimed subtable reads it
        Put16(f.Kern, i == 2 ? 0x0201 : 0);
    auto font = Load(f);
    ASSERT_EQ(font->KerningTables.size(), 2u);
    EXPECT_EQ(font->GetKerning(1, 2, true), -35);
    EXPECT_EQ(font->GetKerning(3, 4, true), 9);
    EXPECT_EQ(font->GetKerning(2, 1, true), 0);
}

// A format-0 subtable of more pairs than its 16-bit length can state (11,000 pairs need 66,014 bytes; the field
// reads 478): every pair inside the table is kept, and a subtable after it is found past the whole pair list.
TEST(TrueTypeReader, KerningSubtableWhoseLengthWrapped) {
    constexpr uint32_t kPairs = 11000;
    auto value = [](uint32_t i) { return int16_t(int32_t(i % 997) - 498); };
    std::vector<std::tuple<uint16_t, uint16_t, int16_t>> pairs;
    for (uint32_t i = 0; i < kPairs; ++i)
        pairs.emplace_back(uint16_t(1 + i / 256), uint16_t(i % 256), value(i));
    const struct {
        const char* name;
        bool cut;          // the table ends 500 pairs short of the stated count
        uint32_t kept;     // pairs of the big subtable kept
        size_t subtables;  // subtables with pairs
    } cases[] = {{"whole", false, kPairs, 2}, {"cut at the table's end", true, kPairs - 500, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFont f;
        f.Records = {SimpleGlyph({Contour(kTriangle)})};
        f.Kern = KernTable({{0x0001, pairs}, {0x0001, {{1, 0, 7}, {60, 60, -3}}}});
        ASSERT_EQ(f.Kern[6] << 8 | f.Kern[7], (14 + 6 * kPairs) & 0xFFFF);
        if (c.cut)
            f.Kern.resize(4 + 14 + 6 * size_t(c.kept));
        auto font = Load(f);
        ASSERT_EQ(font->KerningTables.size(), c.subtables);
        EXPECT_EQ(font->KerningTables[0].Pairs.size(), c.kept);
        for (uint32_t i : {0u, 1u, 4242u, c.kept - 1})
            EXPECT_EQ(font->GetKerning(uint16_t(1 + i / 256), uint16_t(i % 256), true),
                      value(i) + (c.subtables == 2 && i == 0 ? 7 : 0))
                << i;
        if (c.cut)
            EXPECT_EQ(font->GetKerning(uint16_t(1 + c.kept / 256), uint16_t(c.kept % 256), true), 0);
        else
            EXPECT_EQ(font->GetKerning(60, 60, true), -3);
    }
}
