// The outline font: contours as commands, the thin, bold and italic variants, loading failures, the character
// map and kerning, and text measuring and drawing in plain and fitted modes. outlines.ttf comes from
// fixtures/make_outline_fonts.py; Vera from its Debian package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "canvas/KelvoVectorCanvasFont.h"
#include "tests/canvas/FontFiles.h"
#include "tests/canvas/TestFont.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Fonts assembled here (tests/canvas/TestFont.h); expected positions are worked out from their numbers.
namespace {

using namespace test_font;

void Load(TKelvoVectorCanvasFont& Font, const TFont& Source) {
    Load(Font, Source.Build());
}

TBytes Rectangle(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    return SimpleGlyph({{{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y1}}});
}

// 'A' and 'B' (glyphs 1 and 2) with horizontal metrics and kerning, and on request vertical ones as well.
TFont TwoGlyphs(bool Vertical) {
    TFont f;
    f.FirstCode = '@';
    f.Records = {Rectangle(0, 0, 100, 100), Rectangle(100, 0, 500, 700), Rectangle(50, -100, 250, 300)};
    f.Horizontal = {{500, 0}, {600, 100}, {300, 50}};
    f.Kern = KernTable({{0x0001, {{1, 2, -40}}}, {0x0000, {{1, 2, 70}}}});
    if (Vertical)
        f.Vertical = {{1000, 0}, {1000, 100}, {1000, 500}};
    return f;
}

} // namespace

// Horizontal text moves the pen by advance widths and horizontal kerning only: a font with vertical metrics and
// vertical kerning draws and measures as the same font without them.
TEST(OutlineFont, HorizontalTextIgnoresVerticalMetrics) {
    TKelvoVectorCanvasFont plain, vertical;
    Load(plain, TwoGlyphs(false));
    Load(vertical, TwoGlyphs(true));
    ASSERT_EQ(vertical.Glyphs[2].AdvanceHeight, 1000);
    for (TKelvoVectorCanvasFont* font : {&plain, &vertical}) {
        font->Size = 125; // 32 canvas units per font unit
        // The pen: -100 (first left side bearing), +600 (advance), -40 (kerning): B's first point (50, -100) lands
        // at x 1000 + (460 + 50) * 32; y runs down from the font box's yMax of 800.
        const TRecorded drawn =
            Record([&](TKelvoVectorCanvas& c) { font->DrawText(&c, 1000, 2000, u"AB", 0, false, 2, 32); });
        ASSERT_EQ(drawn.Commands.size(), 10u);
        EXPECT_EQ(drawn.Commands[0], std::make_tuple(int(kvcctMOVETO), 1000, 2000 + 800 * 32));
        EXPECT_EQ(drawn.Commands[5], std::make_tuple(int(kvcctMOVETO), 1000 + 510 * 32, 2000 + 900 * 32));
        EXPECT_EQ(font->TextWidth(u"AB"), (-100 + 600 - 40 + 300) * 32);
        EXPECT_EQ(font->TextHeight(u"AB"), 700 * 32) << "the tallest glyph box";
        EXPECT_EQ(font->TextHeight(u"B"), 400 * 32);
    }
    for (int32_t mode : {1, 3}) {
        auto fitted = [&](TKelvoVectorCanvasFont& Font) {
            return Record([&](TKelvoVectorCanvas& c) { Font.DrawText(&c, 1000, 2000, u"AB A", mode, false, 2, 32); })
                .Commands;
        };
        plain.Size = vertical.Size = 7;
        EXPECT_EQ(fitted(vertical), fitted(plain)) << "mode " << mode;
    }
}

// The word fit of one glyph, a rectangle W font units wide, at Size 7 or 6 along x only. The search tries the
// scale first (up, then down, from 1/65536 steps doubling to 256/65536) with errors measured from the pen, then the
// offset (down, then up, 1 to 64 units) from the canvas origin; a tie goes to the later candidate. The expected
// edges come from a separate model of that search; taking either pair of candidates in the other order moves an
// edge.
TEST(OutlineFont, FittedWordTakesTheSearchedScaleAndOffset) {
    const struct {
        int32_t size, width, left, right;
    } cases[] = {
        {7, 568, 255, 1279}, // scale 65985, offset -1
        {7, 997, 255, 2047}, // scale 65761, offset -1
        {6, 828, 255, 1535}, // scale 65985, offset -1
        {5, 997, 255, 1535}, // scale 65777, offset -1
        {7, 137, 257, 503},  // scale 65793, offset 1
        {7, 211, 256, 631},  // scale 65025, no offset
    };
    for (const auto& c : cases) {
        TFont f;
        f.FirstCode = '@';
        f.Records = {Rectangle(0, 0, 100, 100), Rectangle(0, 0, c.width, 700)};
        f.Horizontal = {{500, 0}, {uint16_t(c.width + 100), 0}};
        TKelvoVectorCanvasFont font;
        Load(font, f);
        font.Size = c.size;
        const auto drawn = Record([&](TKelvoVectorCanvas& canvas) {
                               font.DrawText(&canvas, 256, 512, u"A", 2, false, 2, 32);
                           }).Commands;
        ASSERT_EQ(drawn.size(), 5u);
        EXPECT_EQ(std::get<1>(drawn[0]), c.left) << "size " << c.size << " width " << c.width;
        EXPECT_EQ(std::get<1>(drawn[1]), c.right) << "size " << c.size << " width " << c.width;
    }
}

namespace {

// A glyph of 65,535 points in 526 bytes: one flag byte and one repeat count per 256 points, no coordinate bytes.
TBytes LargestGlyph() {
    TBytes g;
    for (uint16_t v : {1, 0, 0, 0, 0, 65534, 0})
        Put16(g, v);
    for (int run = 0; run < 256; ++run) {
        g.push_back(0x39); // on the curve, x and y as before, repeated
        g.push_back(run < 255 ? 255 : 254);
    }
    return g;
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}
#endif

// How far the peak resident size grows while Work runs, in bytes, measured in a child process so that what
// earlier tests left in this one does not count; -1 where it cannot be measured (off Linux, and under ASan, whose
// quarantine keeps freed memory resident).
int64_t PeakGrowth(const std::function<void()>& Work) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const int64_t before = ResidentBytes();
        Work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const int64_t growth = int64_t(usage.ru_maxrss) * 1024 - before;
        _exit(write(pipeEnds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
    }
    close(pipeEnds[1]);
    int64_t growth = -1;
    if (child < 0 || read(pipeEnds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return growth;
#else
    Work();
    return -1;
#endif
}

} // namespace

// A font of N bytes loads within 64 MB + 256 N, however its glyphs point at large outlines: many glyphs at one
// record, many distinct records, and composites copying them over and over.
TEST(OutlineFont, LoadingMemoryFollowsTheFontSize) {
    TFont shared; // 1,500 glyphs, every other one naming the same 65,535-point record
    shared.Records = {LargestGlyph()};
    for (int g = 0; g < 1500; ++g)
        shared.Loca.push_back(g % 2);
    shared.Loca.push_back(1);
    shared.Mapped = 64;

    TFont distinct; // 180 records of 65,535 points each
    distinct.Records.assign(180, LargestGlyph());
    distinct.Mapped = 64;

    TFont copies; // composites of 1,000 and 500 components
    copies.Records = {LargestGlyph(), CompositeGlyph(std::vector<TComponent>(1000, {kXY, 0, 1, 1})),
                      CompositeGlyph(std::vector<TComponent>(500, {kXY, 1, 1, 1}))};

    for (const auto& [name, source] :
         {std::pair<const char*, const TFont&>{"shared", shared}, {"distinct", distinct}, {"copies", copies}}) {
        const TBytes data = source.Build();
        const int64_t growth = PeakGrowth([&] {
            TKelvoVectorCanvasFont font;
            if (!font.LoadTrueType(data.data(), int32_t(data.size()), 3, 1, 0x409, 0))
                std::abort();
            font.Size = 12;
            TKelvoVectorCanvas canvas;
            canvas.SetSize(16, 16, kvcrmCOLORINTENSITY);
            font.DrawText(&canvas, 0, 0, u"ABC", 0, false, 2, 32);
        });
        const int64_t bound = (int64_t(64) << 20) + 256 * int64_t(data.size());
        EXPECT_LE(growth, bound) << name << ": " << data.size() << " bytes";
        RecordProperty(std::string(name) + "_bytes", int(data.size()));
        RecordProperty(std::string(name) + "_peak_kb", int(growth / 1024));
    }
    TKelvoVectorCanvasFont font;
    const TBytes data = shared.Build();
    EXPECT_LT(data.size(), 4000u);
    ASSERT_TRUE(font.LoadTrueType(data.data(), int32_t(data.size()), 3, 1, 0x409, 0));
    EXPECT_EQ(font.GetCommands(1000, 0).size(), font.GetCommands(0, 0).size()) << "a glyph of the shared record";
    EXPECT_EQ(&font.GetCommands(1000, 4), &font.GetCommands(0, 4)) << "one set of commands";
}
