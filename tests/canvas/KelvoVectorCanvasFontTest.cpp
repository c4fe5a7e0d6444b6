// The outline font: contours as commands, the thin, bold and italic variants, loading failures, the character
// map and kerning, and text measuring and drawing in plain and fitted modes. outlines.ttf comes from
// fixtures/make_outline_fonts.py; Vera from its Debian package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "canvas/KelvoVectorCanvasFont.h"
#include "tests/canvas/FontFiles.h"

namespace {

std::vector<uint8_t> Fixture(const char* Name) {
    std::ifstream in(std::filesystem::path(PLIMBO_SOURCE_DIR) / "tests/canvas/fixtures" / Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Load(TKelvoVectorCanvasFont& Font, const std::vector<uint8_t>& Data) {
    ASSERT_TRUE(Font.LoadTrueType(Data.data(), int32_t(Data.size()), 3, 1, 0x409, 0));
}

// (type, x0, y0, x1, y1) per command; the second point only for curves.
using TCommands = std::vector<std::tuple<int, int32_t, int32_t, int32_t, int32_t>>;

TCommands Commands(const TKelvoVectorCanvasFont& Font, size_t Glyph, size_t Variant) {
    TCommands result;
    for (const auto& c : Font.GetCommands(uint16_t(Glyph), int32_t(Variant)))
        result.emplace_back(c.Type, c.Points[0].x, c.Points[0].y, c.Type == kvcfcspctCURVETO ? c.Points[1].x : 0,
                            c.Type == kvcfcspctCURVETO ? c.Points[1].y : 0);
    return result;
}

constexpr int M = kvcfcspctMOVETO, L = kvcfcspctLINETO, C = kvcfcspctCURVETO;

// y runs down from the font box's yMax of 900.
TEST(OutlineFont, ContoursBecomeCommands) {
    TKelvoVectorCanvasFont font;
    Load(font, Fixture("outlines.ttf"));
    ASSERT_EQ(font.Glyphs.size(), 8u);
    const std::tuple<const char*, size_t, TCommands> cases[] = {
        {"off, on, off, on: starts at the last point, no closing command",
         1,
         {{M, 0, 800, 0, 0}, {C, 0, 900, 100, 900}, {C, 100, 800, 0, 800}}},
        {"all off: starts and ends at the midpoint of the first and last",
         2,
         {{M, 0, 849, 0, 0},
          {C, 0, 900, 50, 900},
          {C, 101, 900, 101, 849},
          {C, 101, 799, 50, 799},
          {C, 0, 799, 0, 849}}},
        {"a one-point contour is dropped; all on: lines and a closing line",
         4,
         {{M, 0, 900, 0, 0}, {L, 0, 700, 0, 0}, {L, 200, 700, 0, 0}, {L, 200, 900, 0, 0}, {L, 0, 900, 0, 0}}},
        {"two points", 5, {{M, 10, 880, 0, 0}, {L, 30, 860, 0, 0}, {L, 10, 880, 0, 0}}},
        {"empty glyph", 3, {}},
    };
    for (const auto& [name, glyph, expected] : cases)
        EXPECT_EQ(Commands(font, glyph, 0), expected) << name;
}

// unitsPerEm 1000: R = 62. A straight edge moves R/2 = 31 along its normal, a right-angle corner 43 along its
// bisector (30 on each axis after truncation), both plus the shift (62, 62); a spike's tip only shifts.
TEST(OutlineFont, ThinBoldAndItalicVariants) {
    TKelvoVectorCanvasFont font;
    Load(font, Fixture("outlines.ttf"));
    auto points = [&](size_t Glyph, size_t Variant) {
        std::vector<std::pair<int32_t, int32_t>> result;
        for (const auto& c : font.GetCommands(uint16_t(Glyph), int32_t(Variant)))
            result.emplace_back(c.Points[0].x, c.Points[0].y);
        return result;
    };
    using P = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(points(6, 0), (P{{0, 900}, {250, 900}, {500, 900}, {500, 400}, {0, 400}, {0, 900}}));
    EXPECT_EQ(points(6, 1), (P{{0, 900}, {250, 900}, {500, 900}, {687, 400}, {187, 400}, {0, 900}}));
    EXPECT_EQ(points(6, 2), (P{{92, 808}, {312, 807}, {532, 808}, {532, 368}, {92, 368}, {92, 808}}));
    EXPECT_EQ(points(6, 4), (P{{32, 868}, {312, 869}, {592, 868}, {592, 308}, {32, 308}, {32, 868}}));
    EXPECT_EQ(points(6, 5), (P{{44, 868}, {323, 869}, {604, 868}, {814, 308}, {254, 308}, {44, 868}}));
    EXPECT_EQ(points(7, 4)[1], std::make_pair(562, 838));

    const TKelvoVectorCanvasFontGlyph& g = font.Glyphs[6];
    for (size_t v = 0; v < 6; ++v) {
        const int32_t w = v >= 4 ? 62 : v >= 2 ? -62 : 0;
        const TKelvoVectorCanvasFontCharStyle& s = g.Styles[v];
        EXPECT_EQ(std::make_tuple(s.AdvanceWidth, s.LeftSideBearing, s.RightSideBearing, s.XMax),
                  std::make_tuple(g.AdvanceWidth + w, g.LeftSideBearing + w, g.RightSideBearing + w, g.XMax + w))
            << v;
        EXPECT_EQ(std::make_tuple(s.XMin, s.YMin, s.YMax, s.AdvanceHeight), std::make_tuple(0, 0, 100, 0)) << v;
    }
}

TEST(OutlineFont, LoadingResetsAndFailsCleanly) {
    const std::vector<uint8_t> data = Fixture("outlines.ttf");
    TKelvoVectorCanvasFont font;
    EXPECT_EQ(font.Size, 12);
    font.Size = 5;
    font.Style = kvcfsBOLD;
    Load(font, data);
    EXPECT_EQ(font.Size, 12);
    EXPECT_EQ(font.Style, 0);

    font.Size = 30;
    font.Style = kvcfsITALIC;
    const std::vector<uint8_t> garbage(1000, 0x41);
    EXPECT_FALSE(font.LoadTrueType(garbage.data(), int32_t(garbage.size()), 3, 1, 0x409, 0));
    EXPECT_EQ(font.Size, 12);
    EXPECT_EQ(font.Style, 0);
    EXPECT_TRUE(font.Glyphs.empty());
    EXPECT_TRUE(font.KerningTables.empty());
    EXPECT_EQ(font.GetGlyphIndex('!'), 0);
    EXPECT_EQ(font.TextWidth(u"!!"), 0);
    EXPECT_FALSE(font.LoadTrueType(nullptr, 0, 3, 1, 0x409, 0));
    EXPECT_FALSE(font.LoadTrueType(data.data(), int32_t(data.size()), 3, 7, 0x409, 0)) << "no such encoding";

    EXPECT_FALSE(font.LoadTrueTypeFromFile("/nonexistent/font.ttf", 3, 1, 0x409, 0));
    EXPECT_TRUE(font.LoadTrueTypeFromFile(
        (std::filesystem::path(PLIMBO_SOURCE_DIR) / "tests/canvas/fixtures/outlines.ttf").string(), 3, 1, 0x409, 0));
    EXPECT_EQ(font.Glyphs.size(), 8u);
}

TEST(OutlineFont, CharacterMapAndKerning) {
    TKelvoVectorCanvasFont font;
    Load(font, Fixture("outlines.ttf"));
    // The fixture maps code c to glyph c - 29 for 0x20..0x7E (glyphs past the count stay as the reader gives them).
    EXPECT_EQ(font.GetGlyphIndex(' '), 3);
    EXPECT_EQ(font.GetGlyphIndex('!'), 4);
    EXPECT_EQ(font.GetGlyphIndex(0x1F), 0);
    EXPECT_EQ(font.GetGlyphIndex(0x80), 0) << "mapped to glyph 0: unmapped";
    EXPECT_EQ(font.GetGlyphIndex(0x110000), 0);
    EXPECT_EQ(font.GetGlyphIndex(0xFFFFFFFF), 0);
    EXPECT_EQ(font.GetKerning(4, 6, true), -50);
    EXPECT_EQ(font.GetKerning(6, 4, true), 0);
    EXPECT_EQ(font.GetKerning(4, 6, false), 0);
    EXPECT_EQ(font.GetKerning(4, 5, true), 0);
}

TEST(OutlineFont, NextCodePoint) {
    const std::u16string text = u"A\xD83D\xDE00\xD83D"
                                u"B\xDC00\xD83D";
    const std::tuple<int32_t, uint32_t, int32_t> cases[] = {
        {1, 'A', 2},    {2, 0x1F600, 4}, {4, 0xD83D, 5}, {5, 'B', 6}, {6, 0xDC00, 7},
        {7, 0xD83D, 8}, {0, 0, 0},       {-3, 0, -3},    {8, 0, 8},
    };
    for (const auto& [index, expected, next] : cases) {
        int32_t i = index;
        EXPECT_EQ(NextCodePoint(text, i), expected) << index;
        EXPECT_EQ(i, next) << index;
    }
}

TEST(OutlineFont, MeasuresText) {
    TKelvoVectorCanvasFont font;
    Load(font, Fixture("outlines.ttf"));
    font.Size = 20; // N = 5120, Q = unitsPerEm 1000
    EXPECT_EQ(font.TextWidth(u""), 0);
    EXPECT_EQ(font.TextHeight(u""), 0);
    EXPECT_EQ(font.TextWidth(u"!"), (5120 * 540 + 500) / 1000);
    EXPECT_EQ(font.TextWidth(u"!#"), (5120 * (540 - 50 + 560) + 500) / 1000) << "kerned pair";
    EXPECT_EQ(font.TextWidth(u"\x7F"), (5120 * 500 + 500) / 1000) << "unmapped: glyph 0";
    EXPECT_EQ(font.TextHeight(u"!"), (5120 * 100 + 500) / 1000) << "no vertical metrics: the ink height";
    font.Size = -20; // Q = font height 1100
    EXPECT_EQ(font.TextWidth(u"!"), (5120 * 540 + 550) / 1100);
    EXPECT_EQ(font.ScaleEmPercent(50), (5120 * 50 * 1000 + 55000) / 110000);
    font.Size = 0;
    EXPECT_EQ(font.TextWidth(u"!#"), 0);

    // The game's title: Vera, bold, a font-box height of 30 pixels.
    TKelvoVectorCanvasFont vera;
    Load(vera, font_files::Read(font_files::kVera));
    vera.Style = kvcfsBOLD;
    vera.Size = -30;
    EXPECT_EQ(vera.TextWidth(u"TOUCH TO START"), 63202);
    EXPECT_EQ(vera.TextHeight(u"TOUCH TO START"), 4990);
}

struct TRecorded {
    std::vector<std::tuple<int, int32_t, int32_t>> Commands;
};

template <typename F> TRecorded Record(F Draw) {
    TKelvoVectorCanvas c;
    c.SetSize(64, 64, kvcrmCOLORINTENSITY);
    c.BeginShape();
    Draw(c);
    c.ClosePath();
    TKelvoVectorCanvasShape* shape = c.EndShape();
    TRecorded result;
    for (int32_t i = 0; i < shape->Commands.Count; ++i)
        result.Commands.emplace_back(shape->Commands[i].Type, shape->Commands[i].x, shape->Commands[i].y);
    delete shape;
    return result;
}

TEST(OutlineFont, DrawsPlainText) {
    TKelvoVectorCanvasFont font;
    Load(font, Fixture("outlines.ttf"));
    font.Size = 125; // 32 canvas units per font unit
    font.DrawText(nullptr, 0, 0, u"#", 0, false, 2, 32);

    const TRecorded square = Record([&](TKelvoVectorCanvas& c) { font.DrawText(&c, 100, 200, u"#", 0, false, 2, 32); });
    const std::vector<std::tuple<int, int32_t, int32_t>> expected = {{kvcctMOVETO, 100, 200 + 900 * 32},
                                                                     {kvcctLINETO, 100 + 250 * 32, 200 + 900 * 32},
                                                                     {kvcctLINETO, 100 + 500 * 32, 200 + 900 * 32},
                                                                     {kvcctLINETO, 100 + 500 * 32, 200 + 400 * 32},
                                                                     {kvcctLINETO, 100, 200 + 400 * 32},
                                                                     {kvcctLINETO, 100, 200 + 900 * 32}};
    EXPECT_EQ(square.Commands, expected);

    // The second glyph follows the advance and the kerning; bold wins over thin, italic alone is variant 1.
    const TRecorded pair = Record([&](TKelvoVectorCanvas& c) { font.DrawText(&c, 0, 0, u"!#", 0, false, 2, 32); });
    EXPECT_EQ(pair.Commands[5], std::make_tuple(int(kvcctMOVETO), (540 - 50) * 32, 900 * 32));
    font.Style = kvcfsTHIN | kvcfsBOLD;
    const TRecorded bold = Record([&](TKelvoVectorCanvas& c) { font.DrawText(&c, 0, 0, u"#", 0, false, 2, 32); });
    EXPECT_EQ(bold.Commands[0], std::make_tuple(int(kvcctMOVETO), (32 - 62) * 32, 868 * 32)) << "first lsb removed";
    font.Style = kvcfsITALIC;
    const TRecorded italic = Record([&](TKelvoVectorCanvas& c) { font.DrawText(&c, 0, 0, u"#", 0, false, 2, 32); });
    EXPECT_EQ(italic.Commands[3], std::make_tuple(int(kvcctLINETO), 687 * 32, 400 * 32));
}

TEST(OutlineFont, FittedModesMoveOnlyTheirAxes) {
    TKelvoVectorCanvasFont font;
    Load(font, Fixture("outlines.ttf"));
    font.Size = 7; // 1.792 canvas units per font unit: points fall between pixels
    auto draw = [&](int32_t Mode, const std::u16string& Text, bool Each = false) {
        return Record([&](TKelvoVectorCanvas& c) { font.DrawText(&c, 0, 0, Text, Mode, Each, 2, 32); }).Commands;
    };
    const auto plain = draw(0, u"!#\"");
    const auto both = draw(1, u"!#\""), onlyX = draw(2, u"!#\""), onlyY = draw(3, u"!#\"");
    ASSERT_EQ(both.size(), plain.size());
    ASSERT_EQ(onlyX.size(), plain.size());
    ASSERT_EQ(onlyY.size(), plain.size());
    // The fitted pen adds advances already scaled, so unfitted x may differ from plain drawing by a unit per glyph;
    // y, with no vertical advance, stays exact.
    bool xMoved = false, yMoved = false;
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(std::get<2>(onlyX[i]), std::get<2>(plain[i])) << i;
        EXPECT_LE(std::abs(std::get<1>(onlyY[i]) - std::get<1>(plain[i])), 2) << i;
        xMoved |= std::get<1>(onlyX[i]) != std::get<1>(onlyY[i]);
        yMoved |= std::get<2>(onlyY[i]) != std::get<2>(plain[i]);
    }
    EXPECT_TRUE(xMoved);
    EXPECT_TRUE(yMoved);
    // Fitting pulls the points toward the pixel grid.
    auto gridError = [](const std::vector<std::tuple<int, int32_t, int32_t>>& Commands) {
        int64_t sum = 0;
        for (const auto& [type, x, y] : Commands)
            sum += std::abs(((x + 128) & ~255) - x) + std::abs(((y + 128) & ~255) - y);
        return sum;
    };
    EXPECT_LT(gridError(both), gridError(plain));
    EXPECT_LT(gridError(draw(1, u"!#\"", true)), gridError(plain));

    // Separators are drawn unfitted; two in a row leave an empty word between them.
    const auto spaced = draw(1, u"!  #");
    EXPECT_EQ(spaced.size(), draw(1, u"!#").size());

    // A word already on the grid (Size 10: 100 font units are one pixel, ink at whole hundreds) stays as it is.
    font.Size = 10;
    auto onGrid = [&](int32_t Mode) {
        return Record([&](TKelvoVectorCanvas& c) { font.DrawText(&c, 512, 256, u"!", Mode, false, 2, 32); }).Commands;
    };
    EXPECT_EQ(onGrid(1), onGrid(0));
}

} // namespace
