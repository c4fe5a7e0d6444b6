// What a dashed stroke costs and inks: patterns of a pixel or more walked exactly as they always were, finer ones
// drawn as their line at the pattern's ink share, one stroke whatever the pattern, width or matrix (the draft mode
// walks them at a period of about a pixel); and the dash cases that once slipped past review.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/CanvasInk.h"

namespace {

using TPath = std::vector<std::pair<int32_t, int32_t>>;

uint64_t HashOf(const TKelvoVectorCanvas& C) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < C.GetWidth() * C.GetHeight(); ++i)
        h = (h ^ C.GetBuffer()[i]) * 1099511628211ull;
    return h;
}

struct TPatternCase {
    const char* Pattern;
    int32_t Step, Width;
    TKelvoVectorCanvasLineCapMode Cap;
    TKelvoVectorCanvasMatrix Matrix;
    uint64_t Ink;  // as the exact dash walk inks it
    uint64_t Hash; // of the whole buffer, for patterns of a pixel or more; 0 where not held
};

// A polyline with a vertex off the canvas, a sharp turn and a vertical run, on 128 x 64 under the non-zero rule.
void DrawPatternCase(TKelvoVectorCanvas& C, const TPatternCase& T) {
    SetUpLine(C, 128, 64, T.Width, T.Cap, T.Pattern, T.Step);
    C.Matrix = T.Matrix;
    Feed(C, {{-3 * 256 + 40, 10 * 256 + 77},
             {100 * 256 + 3, 20 * 256 + 77},
             {30 * 256 + 9, 55 * 256 + 1},
             {30 * 256 + 9, 5 * 256}});
    C.Render();
}

const TKelvoVectorCanvasMatrix kIdentity{1, 0, 0, 1, 0, 0};

// Patterns whose period is a pixel or more on the canvas are walked exactly, whatever their caps: the same pixels, held
// by the ink and a hash of the buffer from that walk. Among them the 2-pixel butt line of "x " at step 128, a period of
// exactly one pixel. The two patterns with runs of dash characters differ from that walk by a level or two on a few
// edge pixels: their dashes' joins, turned only by the walk's rounding, are bevelled where the offsets' truncation
// put a miter beyond a small share of the half width (see DashInk.ARunOfDashCharactersHasNoSpur).
TEST(DashCost, PatternsOfAPixelOrMoreKeepTheirPixels) {
    {
        TKelvoVectorCanvas c;
        c.SetSize(128, 24, kvcrmCOLORINTENSITY);
        c.SetWinding(true);
        c.SetColor(0xFFFFFFFF);
        c.SetStyleMode(kvcsmLINE);
        c.SetLineWidth(512);
        c.LinePattern = "x ";
        c.LinePatternStep = 128;
        Feed(c, {{8 * 256 + 40, 12 * 256 + 77}, {120 * 256 + 3, 12 * 256 + 77}});
        c.Render();
        EXPECT_EQ(InkOf(c), 28224u);
        EXPECT_EQ(c.GetStrokedDashCount(), 112);
    }
    const TPatternCase cases[] = {
        {"x ", 128, 512, kvclcmBUTT, kIdentity, 57615, 0x59518e560223ca91ull},
        {"xx  ", 200, 777, kvclcmSQUARE, kIdentity, 189714, 0xf5cf0d4a5c45f751ull},
        {"x  xx ", 300, 3000, kvclcmROUND, kIdentity, 650935, 0x56b49656915b7171ull},
        {"x ", 300, 256, kvclcmROUND, {0.5f, 0, 0, 0.5f, 2000, 100}, 10830, 0x34ef6f18f0e80c7eull},
        {"xxx ", 128, 96, kvclcmSQUARE, {1.81f, 0.85f, -0.85f, 1.81f, 5000, -3000}, 28423, 0xc720aa197a07663full},
        {" x", 700, 1500, kvclcmBUTT, {1, 0, 0, 0.25f, 0, 3000}, 40767, 0x403a92989befea75ull},
        {"x x  ", 256, 512, kvclcmROUND, {1.5f, 0.3f, -0.7f, 1.1f, 2000, -1000}, 161284, 0x39e3e2e7c715d6d8ull},
    };
    for (const TPatternCase& t : cases) {
        TKelvoVectorCanvas c;
        DrawPatternCase(c, t);
        EXPECT_EQ(InkOf(c), t.Ink) << '"' << t.Pattern << "\" at step " << t.Step << ", width " << t.Width;
        EXPECT_EQ(HashOf(c), t.Hash) << '"' << t.Pattern << "\" at step " << t.Step << ", width " << t.Width;
    }
}

// Finer patterns, drawn as their line at their share in one stroke, ink no less than the exact walk inked (the
// figures below, butt-capped, where neighbouring dashes do not overlap: where caps of fine dashes overlap, the
// exact walk counts the overlap once per dash in the pixels along the line's sides, and is no measure), and up to
// the step a dash of the walk falls short of its characters (an eighth at step 8).
TEST(DashCost, FinerPatternsInkAsTheirExactWalk) {
    const TPatternCase cases[] = {
        {"x ", 64, 512, kvclcmBUTT, kIdentity, 57249, 0},
        {"x  ", 40, 256, kvclcmBUTT, kIdentity, 18713, 0},
        {"xx  x ", 16, 768, kvclcmBUTT, kIdentity, 82560, 0},
        {"x ", 8, 300, kvclcmBUTT, {0.9f, 0.42f, -0.42f, 0.9f, 3000, -2000}, 29745, 0},
        {"xxx ", 100, 512, kvclcmBUTT, {1, 0, 0, 0.3f, 0, 2000}, 25782, 0},
        {"x ", 128, 1024, kvclcmBUTT, {0.25f, 0, 0, 0.25f, 0, 0}, 7114, 0},
        {" xx", 20, 640, kvclcmBUTT, kIdentity, 93913, 0},
    };
    for (const TPatternCase& t : cases) {
        TKelvoVectorCanvas c;
        DrawPatternCase(c, t);
        EXPECT_GE(double(InkOf(c)), 0.97 * double(t.Ink))
            << '"' << t.Pattern << "\" at step " << t.Step << ", width " << t.Width;
        EXPECT_LE(double(InkOf(c)), 1.15 * double(t.Ink))
            << '"' << t.Pattern << "\" at step " << t.Step << ", width " << t.Width;
        // Under the matrix that flattens y the vertical run's pattern is finer than a pixel and the others' not: the
        // polyline is walked, about a dash a pixel.
        if (t.Matrix.m3 == t.Matrix.m0)
            EXPECT_EQ(c.GetStrokedDashCount(), 1) << '"' << t.Pattern << "\" at step " << t.Step;
        else
            EXPECT_LE(c.GetStrokedDashCount(), 240) << '"' << t.Pattern << "\" at step " << t.Step;
    }
}

// The strokes a stroke of "x " at step 2 (a period of 1/64 pixel) costs on a 1000 x 1000 canvas, each case once
// costing seconds to minutes: one, its line, however far the line runs, however wide it is, whatever the matrix
// (two when recorded: rasterised into the recording, and again when drawn under another matrix). And a coarse
// pattern under a matrix that flattens it, whose dashes within the stroke's reach are many.
TEST(DashCost, FinePatternsCostTheirLine) {
    constexpr int32_t kFar = INT32_MAX;
    const int32_t row = 500 * 256 + 77;
    std::vector<std::pair<int32_t, int32_t>> zigzag100, zigzag1000;
    for (int32_t i = 0; i <= 100; ++i)
        zigzag100.emplace_back((i % 2 ? 750 : 250) * 256 + 3, (5 + i * 9) * 256 + 17);
    for (int32_t i = 0; i <= 1000; ++i)
        zigzag1000.emplace_back((i % 2 ? 700 : 500) * 256 + 3, 5 * 256 + i * 253);
    const TKelvoVectorCanvasMatrix flattening = {
        328258.25f, 172323.984375f, 12.078431129455566f, 6.948689839942224e-16f, 205089.125f, 328258.25f};
    const struct {
        const char* Name;
        float Scale;
        int32_t Width;
        TKelvoVectorCanvasLineCapMode Cap;
        TPath Path;
        bool Recorded;
        int64_t Most; // dashes stroked, a fine pattern's line counting as one
        // Other than a scale: a matrix mapping a user unit to a million units along one direction and to 6 across.
        const TKelvoVectorCanvasMatrix* Matrix = nullptr;
        const char* Pattern = "x ";
        int32_t Step = 2;
        TKelvoVectorCanvasRenderingMode Mode = kvcrmCOLORINTENSITY;
    } cases[] = {
        {"1-pixel line under scale 0.01",
         0.01f,
         256,
         kvclcmBUTT,
         {{-kFar, int32_t(row / 0.01)}, {kFar, int32_t(row / 0.01)}},
         false,
         1},
        {"1-pixel line under scale 0.001",
         0.001f,
         256,
         kvclcmBUTT,
         {{-kFar, int32_t(row / 0.001)}, {kFar, int32_t(row / 0.001)}},
         false,
         1},
        {"1-pixel diagonal under scale 0.0001", 0.0001f, 256, kvclcmROUND, {{-kFar, -kFar}, {kFar, kFar}}, false, 1},
        {"1-pixel line under scale 0.01, recorded",
         0.01f,
         256,
         kvclcmBUTT,
         {{-kFar, int32_t(row / 0.01)}, {kFar, int32_t(row / 0.01)}},
         true,
         1},
        {"butt caps 1,024 pixels wide", 1, 1024 * 256, kvclcmBUTT, {{-100 * 256, row}, {1100 * 256, row}}, false, 1},
        {"butt caps 4,096 pixels wide", 1, 4096 * 256, kvclcmBUTT, {{-100 * 256, row}, {1100 * 256, row}}, false, 1},
        {"round caps 256 pixels wide", 1, 256 * 256, kvclcmROUND, {{-100 * 256, row}, {1100 * 256, row}}, false, 1},
        // 100 segments of 500 pixels, and 1,000 of 200.
        {"zigzag of 100 segments, round caps", 1, 6 * 256, kvclcmROUND, zigzag100, false, 1},
        {"zigzag of 1,000 segments, butt caps", 1, 6 * 256, kvclcmBUTT, zigzag1000, false, 1},
        // A found fuzz input: dashes of many pixels, whose line's far end, mapped 10^15 units away, once widened
        // the room its reach kept for the matrix's singles to millions of pixels. Its dashes run across two pattern
        // characters, so each has a join that may reach 4 half widths from its vertex along the line, which the
        // matrix spreads across the canvas: 797,827 of the 10^6 dashes along it would be walked, each inking most
        // of the canvas. Wider than any canvas, with thousands of dashes, it is drawn as its line at its share.
        {"4.7-million-pixel line under a flattening matrix",
         0,
         1212696648,
         kvclcmBUTT,
         {{28158, -382}, {1094788680, 1212696648}},
         false,
         1,
         &flattening,
         "xx   ",
         304,
         kvcrmBGR},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 1000, 1000, t.Width, t.Cap, t.Pattern, t.Step, t.Mode);
        if (t.Recorded)
            c.BeginShape();
        if (t.Matrix)
            c.Matrix = *t.Matrix;
        else
            MatrixScale(c.Matrix, t.Scale, t.Scale);
        Feed(c, t.Path);
        c.Render();
        if (t.Recorded) {
            TKelvoVectorCanvasShape* shape = c.EndShape();
            c.DrawShape(shape);
            delete shape;
        }
        EXPECT_GT(c.GetStrokedDashCount(), 0) << t.Name;
        EXPECT_LE(c.GetStrokedDashCount(), t.Recorded ? 2 * t.Most : t.Most) << t.Name;
    }
}

// The stroke fuzz target's reading of an input, kept here as it was when the timed inputs below were measured, so
// that a change to the target cannot shorten what this bound runs: a header of settings, then up to 64 path
// operations, under any matrix and width. Gives the dashes stroked.
int64_t StrokeAsTheFuzzTargetReads(const std::vector<uint8_t>& Data) {
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < Data.size() ? Data[at++] : 0; };
    auto word = [&]() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return int32_t(v);
    };
    auto half = [&]() {
        const uint8_t hi = byte();
        return int32_t(int16_t(uint16_t(hi << 8 | byte())));
    };
    TKelvoVectorCanvas canvas;
    const int32_t w = 1 + byte() % 64;
    const int32_t h = 1 + byte() % 64;
    const uint8_t flags = byte();
    canvas.SetSize(w, h, TKelvoVectorCanvasRenderingMode(flags & 3));
    canvas.SetWinding(flags & 4);
    canvas.SetHandleUDD(flags & 8);
    canvas.LinePatternVertices = flags & 16;
    const bool wide = flags & 32, recorded = flags & 64;
    canvas.SetColor(0xFF336699u);
    canvas.SetStyleMode(kvcsmLINE);
    canvas.SetLineCapMode(TKelvoVectorCanvasLineCapMode(byte() % 4));
    canvas.SetLineJoinMode(TKelvoVectorCanvasLineJoinMode(byte() % 6));
    canvas.SetLineInnerJoinMode(TKelvoVectorCanvasLineInnerJoinMode(byte() % 5));
    const uint8_t patternLength = byte() % 6;
    for (uint8_t i = 0; i < patternLength; ++i)
        canvas.LinePattern += (byte() & 1) ? 'x' : ' ';
    canvas.LinePatternStep = 16 + byte() * 4;
    canvas.SetLineWidth(wide ? word() : half());
    if (flags & 128) {
        float m[6];
        for (float& e : m) {
            const int32_t bits = word();
            std::memcpy(&e, &bits, sizeof e);
        }
        canvas.Matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
    }
    if (recorded)
        canvas.BeginShape();
    for (int op = 0; op < 64 && at < Data.size(); ++op) {
        const uint8_t code = byte();
        const bool far = code & 0x40;
        const int32_t x = far ? word() : half() * 2;
        const int32_t y = far ? word() : half() * 2;
        const int32_t v = (code & 0x80) ? word() : 0;
        const int32_t minus = int32_t(0u - uint32_t(v));
        switch (code & 3) {
        case 0:
            canvas.MoveTo(x, y, v, minus, v, 0, 1, 2);
            break;
        case 1:
        case 2:
            canvas.LineTo(x, y, v, v, minus, 3, 0, 1);
            break;
        default:
            canvas.ClosePath();
            break;
        }
        if (code & 0x20)
            canvas.Render();
    }
    canvas.Render();
    if (TKelvoVectorCanvasShape* shape = canvas.EndShape()) {
        canvas.DrawShape(shape);
        MatrixScale(canvas.Matrix, 0.5f, 0.5f);
        canvas.DrawShape(shape);
        delete shape;
    }
    return canvas.GetStrokedDashCount();
}

// The 188-byte input of the stroke corpus ("   x " at step 20, 0.08-pixel dashes every 0.39 pixel, under a
// 121-pixel round-capped stroke over 64 operations on a 41 x 31 canvas), drawn directly and recorded, where the
// exact walk stroked each of the 0.39-pixel dashes (tens of thousands): in the anti-aliased mode one line for each
// flush at most, in the draft mode a dash for each pixel of the path within the stroke's reach of the canvas.
TEST(DashCost, TheTimedStrokeInputCostsLittle) {
    const std::vector<uint8_t> input = {
        0x28, 0x1e, 0x48, 0x02, 0x04, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x79, 0x00, 0x40, 0x77, 0x35,
        0x94, 0x00, 0x8e, 0xc0, 0x4d, 0x00, 0x61, 0x88, 0xca, 0x40, 0x45, 0x71, 0x3f, 0xf6, 0x97, 0x61, 0x77, 0x35,
        0x56, 0x07, 0x8e, 0xc0, 0x40, 0x2c, 0x61, 0x88, 0xca, 0x3c, 0x0f, 0x71, 0x3f, 0xe3, 0xb4, 0x61, 0x77, 0x35,
        0xb8, 0xf1, 0x8e, 0xc0, 0x77, 0xc5, 0x61, 0x88, 0xca, 0x7f, 0x0e, 0x71, 0x3f, 0x9a, 0x9f, 0x61, 0x77, 0x35,
        0x5d, 0xe7, 0x8e, 0xc0, 0x7b, 0xc4, 0x61, 0x88, 0xca, 0x25, 0x21, 0x71, 0x3f, 0xc8, 0xaa, 0x61, 0x77, 0x35,
        0xb4, 0xa9, 0x8e, 0xc0, 0x9a, 0x61, 0x61, 0x88, 0xca, 0x1e, 0x6a, 0x71, 0x3f, 0xd6, 0xe4, 0x61, 0x77, 0x35,
        0x8a, 0x0e, 0x8e, 0xc0, 0x39, 0x70, 0x61, 0x88, 0xca, 0xb5, 0x35, 0x71, 0x3f, 0x7f, 0x0b, 0x61, 0x77, 0x35,
        0x97, 0x23, 0x8e, 0xc0, 0x06, 0xb4, 0x61, 0x88, 0xca, 0x23, 0x96, 0x71, 0x3f, 0x6b, 0x63, 0x61, 0x77, 0x35,
        0xd0, 0x7a, 0x8e, 0xc0, 0x01, 0x3b, 0x61, 0x88, 0xca, 0x7f, 0x76, 0x71, 0x3f, 0x9c, 0x53, 0x61, 0x77, 0x35,
        0xb1, 0xef, 0x8e, 0xc0, 0x06, 0x4f, 0x61, 0x88, 0xca, 0xa4, 0xf2, 0x71, 0x3f, 0x9d, 0xa0, 0x61, 0x77, 0x35,
        0xb5, 0xf9, 0x8e, 0xc0, 0x7d, 0xcd, 0x00, 0x00};
    ASSERT_EQ(input.size(), 188u);
    for (const uint8_t flags : {0x08, 0x48, 0x09, 0x49}) {
        std::vector<uint8_t> data = input;
        data[2] = flags;
        const int64_t dashes = StrokeAsTheFuzzTargetReads(data);
        const int64_t each = (flags & 3) == kvcrmDRAFT ? 20 : 1;
        EXPECT_GT(dashes, 0) << "flags " << int(flags);
        EXPECT_LE(dashes, each * 64 * (flags & 0x40 ? 3 : 1)) << "flags " << int(flags);
    }
}

// A found fuzz input: "xxx  " at step 304 under a 4.7-million-pixel stroke, one segment of 1.6 * 10^9 units
// mapped by a matrix that stretches it 172,320-fold along itself and 6 pixels across, on 64 x 35, drawn directly,
// recorded, and recorded at half size. Each dash runs across three characters and so has a join, which once counted
// as reaching 4 half widths along the line: the matrix spread that over the canvas, and all of the million dashes
// were walked and stroked. The rounding of the walk turns the pieces of a dash by at most a 303rd of a radian, so
// that at this width they sweep over thousands of periods: the stroke is drawn as its line at its share. At a
// 39,000-pixel width, sweeping less, it is walked, and its joins keep to the dash's sides: only the dashes that reach
// the canvas across the line are stroked, and in the sub-pixel mode those beside it until the rows they may touch
// are touched.
TEST(DashCost, ARunOfDashCharactersUnderAStretchingMatrixCostsItsReach) {
    std::vector<uint8_t> input = {0xff, 0x22, 0xff, 0xff, 0xff, 0xff, 0x41, 0x41, 0x41, 0x41, 0x48, 0x48,
                                  0x48, 0x48, 0x48, 0x48, 0x48, 0xa0, 0x48, 0x48, 0x48, 0x48, 0x28, 0x48,
                                  0x02, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x00,
                                  0x33, 0x00, 0x02, 0x0e, 0x0e, 0x0e, 0x06, 0x0e, 0x0e, 0x2e, 0x0e, 0x00,
                                  0xfd, 0x33, 0x33, 0x61, 0x61, 0x61, 0x34, 0x04, 0x00};
    EXPECT_LE(StrokeAsTheFuzzTargetReads(input), 3);
    // The width's four bytes: 10^7 units.
    input[13] = 0x00;
    input[14] = 0x98;
    input[15] = 0x96;
    input[16] = 0x80;
    // 170 today; millions counting the joins' reach as their limit's, or every dash beside the canvas.
    EXPECT_LE(StrokeAsTheFuzzTargetReads(input), 400);
}

// A dash of more than two points turns a corner and is stroked whole, though its first segment lies out of the
// canvas's reach (only dashes of two points are judged by their reach): a dash from 300 pixels left of the canvas
// down to a corner and across the canvas inks what the undashed line inks. And a square-capped dash ending 55
// pixels left of the canvas, heading down and right at 45 degrees under a matrix that squashes y a hundredfold,
// reaches it with its cap's corner.
TEST(DashedStrokes, DashesReachTheCanvasWhereverTheirOutlineDoes) {
    const struct {
        const char* Name;
        TKelvoVectorCanvasMatrix Matrix;
        int32_t Width;
        TKelvoVectorCanvasLineCapMode Cap;
        TPath Path;
        uint64_t Least;
    } cases[] = {
        {"corner",
         kIdentity,
         3 * 256 + 40,
         kvclcmBUTT,
         {{-300 * 256, -100 * 256}, {-300 * 256, 30 * 256 + 7}, {90 * 256, 30 * 256 + 7}},
         255 * 250},
        {"square cap under a squashing matrix",
         {1, 0, 0, 0.01f, 0, 0},
         100 * 256,
         kvclcmSQUARE,
         {{-155 * 256, 2950 * 256}, {-55 * 256, 3050 * 256}},
         255},
    };
    for (const auto& t : cases) {
        uint64_t ink[2];
        for (int dashed = 0; dashed < 2; ++dashed) {
            TKelvoVectorCanvas c;
            // One dash character longer than the whole path: the dash is the path.
            SetUpLine(c, 100, 60, t.Width, t.Cap, dashed ? "x " : "", 256 * 4000);
            c.LinePatternVertices = true;
            c.Matrix = t.Matrix;
            Feed(c, t.Path);
            c.Render();
            ink[dashed] = InkOf(c);
        }
        EXPECT_GE(ink[0], t.Least) << t.Name;
        EXPECT_NEAR(double(ink[1]), double(ink[0]), 0.02 * double(ink[0])) << t.Name;
    }
}

// Dashes one unit long on a diagonal take directions of sqrt 2 half widths, and their square caps reach 2 half
// widths from their points: a line of them passing 1.6 half widths below the canvas reaches into it with its caps'
// corners, and inks what the same dashes stroked each as a line of its own ink.
TEST(DashedStrokes, UnitDashesReachTheCanvasWithTheirCapsCorners) {
    constexpr int32_t w = 100, h = 40, r = 40 * 256, x0 = 30 * 256, y0 = h * 256 + r * 16 / 10, step = 300;
    TKelvoVectorCanvas dashed, each;
    SetUpLine(dashed, w, h, 2 * r, kvclcmSQUARE, "xx" + std::string(step - 2, ' '), 1);
    Feed(dashed, {{x0, y0}, {x0 + 30 * 256, y0 + 30 * 256}});
    dashed.Render();
    SetUpLine(each, w, h, 2 * r, kvclcmSQUARE, "", 256);
    for (int32_t k = 0; k < 30 * 256; k += step) {
        Feed(each, {{x0 + k, y0 + k}, {x0 + k + 1, y0 + k + 1}});
        each.ClosePath();
    }
    each.Render();
    EXPECT_GT(InkOf(each), 255u * 200);
    EXPECT_TRUE(std::equal(each.GetBuffer(), each.GetBuffer() + w * h, dashed.GetBuffer()))
        << "ink " << InkOf(dashed) << " against " << InkOf(each);
}

// A recorded dashed stroke is drawn with the width, cap and pattern it was recorded with, whatever the canvas holds
// when it is drawn, and the canvas's own settings are back afterwards.
TEST(DashedStrokes, RecordedDashesKeepTheirSettingsAndGiveTheCallersBack) {
    TKelvoVectorCanvasMatrix moved;
    MatrixRotate(moved, 20);
    moved.m4 = 9 * 256 + 40;
    moved.m5 = -3 * 256;
    const TPath path = {{10 * 256 + 3, 12 * 256 + 77}, {90 * 256 + 100, 40 * 256 + 5}};
    TKelvoVectorCanvas direct;
    SetUpLine(direct, 100, 60, 512, kvclcmROUND, "xx  ", 256);
    direct.Matrix = moved;
    Feed(direct, path);
    direct.Render();
    ASSERT_GT(InkOf(direct), 255u * 100);

    TKelvoVectorCanvas recorder;
    SetUpLine(recorder, 100, 60, 512, kvclcmROUND, "xx  ", 256);
    recorder.BeginShape();
    Feed(recorder, path);
    recorder.Render();
    TKelvoVectorCanvasShape* shape = recorder.EndShape();
    ASSERT_NE(shape, nullptr);
    std::fill(recorder.GetBuffer(), recorder.GetBuffer() + 100 * 60, 0u);
    recorder.SetLineWidth(12 * 256);
    recorder.SetLineCapMode(kvclcmBUTT);
    recorder.LinePattern = "x   ";
    recorder.LinePatternStep = 100;
    recorder.Matrix = moved;
    recorder.DrawShape(shape);
    delete shape;
    EXPECT_TRUE(std::equal(direct.GetBuffer(), direct.GetBuffer() + 100 * 60, recorder.GetBuffer()))
        << "ink " << InkOf(recorder) << " against " << InkOf(direct);
    EXPECT_EQ(recorder.GetLineWidth(), 12 * 256);
    EXPECT_EQ(recorder.GetLineCapMode(), kvclcmBUTT);
    EXPECT_EQ(recorder.LinePattern, "x   ");
    EXPECT_EQ(recorder.LinePatternStep, 100);
}

// Round caps face away from their line at both ends, on vertical and horizontal lines, solid and dashed: the ink
// of the 8 rows (or columns) just before the start equals that just beyond the end. The dashed line starts with a
// dash and ends inside one.
TEST(DashedStrokes, RoundCapsOnUprightLinesFaceOutwardAtBothEnds) {
    constexpr int32_t size = 100, from = 20, to = 84, at = 50 * 256 + 128;
    for (const bool vertical : {true, false})
        for (const char* pattern : {"", "xxxxx "}) {
            TKelvoVectorCanvas c;
            SetUpLine(c, size, size, 16 * 256, kvclcmROUND, pattern, 256);
            if (vertical)
                Feed(c, {{at, from * 256}, {at, to * 256}});
            else
                Feed(c, {{from * 256, at}, {to * 256, at}});
            c.Render();
            uint64_t before = 0, beyond = 0;
            for (int32_t i = 0; i < 8; ++i)
                for (int32_t j = 0; j < size; ++j) {
                    const int32_t head = from - 1 - i, tail = to + i;
                    before += c.GetBuffer()[vertical ? head * size + j : j * size + head] >> 24;
                    beyond += c.GetBuffer()[vertical ? tail * size + j : j * size + tail] >> 24;
                }
            // A half disc of radius 8 pixels: about 100 pixels of ink.
            EXPECT_GT(before, 255u * 80) << (vertical ? "vertical" : "horizontal") << ", pattern \"" << pattern << '"';
            EXPECT_NEAR(double(beyond), double(before), 0.03 * double(before))
                << (vertical ? "vertical" : "horizontal") << ", pattern \"" << pattern << '"';
        }
}

// The draft mode, without coverage to scale, walks a pattern finer than a pixel at a period of about a pixel (a
// dash a pixel for "x " along a 100-pixel line, whose period of 96 units would give 267), and draws a stroke wider
// than any canvas with thousands of dashes as its line only where the pattern inks half of it or more. A matrix
// without a usable period (not a number) walks each segment as one character.
TEST(DashCost, DraftAndDegenerateMatrices) {
    {
        TKelvoVectorCanvas c;
        SetUpLine(c, 120, 40, 3 * 256, kvclcmBUTT, "x ", 48, kvcrmDRAFT);
        Feed(c, {{10 * 256 + 40, 20 * 256 + 77}, {110 * 256 + 3, 20 * 256 + 77}});
        c.Render();
        EXPECT_GE(c.GetStrokedDashCount(), 90);
        EXPECT_LE(c.GetStrokedDashCount(), 110);
        EXPECT_GT(InkOf(c), 255u * 3 * 40);
    }
    // Drawn as their line where the pattern inks half of it or more.
    for (const char* pattern : {"x   ", "xxx ", "x "}) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 120, 40, 100000 * 256, kvclcmBUTT, pattern, 256, kvcrmDRAFT);
        Feed(c, {{-30000 * 256, 20 * 256 + 77}, {30000 * 256, 20 * 256 + 77}});
        c.Render();
        const bool drawn = std::strcmp(pattern, "x   ") != 0;
        EXPECT_EQ(c.GetStrokedDashCount(), drawn ? 1 : 0) << pattern;
        EXPECT_EQ(InkOf(c), drawn ? 255u * 120 * 40 : 0u) << pattern;
    }
    {
        TKelvoVectorCanvas c;
        SetUpLine(c, 120, 40, 3 * 256, kvclcmBUTT, "x ", 256);
        c.Matrix.m1 = std::numeric_limits<float>::quiet_NaN();
        Feed(c, {{-INT32_MAX, 20 * 256}, {INT32_MAX, 20 * 256}, {INT32_MAX, -INT32_MAX}});
        c.Render();
        EXPECT_LE(c.GetStrokedDashCount(), 2);
    }
}

// Two found strokes of two points on 64 x 64, " x" at step 1024 under a 12-million-unit round-capped stroke, whose
// matrices spread each dash's caps beyond the 32-bit range, so that each dash is cut on the canvas: once 11 to 18
// seconds each, the cut's storage grown and freed per dash. Each dash places the points of its caps' arcs that the
// cut keeps, a few dozen of their thousand, and the pixels are those of the plain walk, which places them all.
TEST(DashCost, DashesCutOnTheCanvasPlaceThePointsTheCutKeeps) {
    // Under the second matrix every dash's cap arcs cross the strip less than a pixel above the canvas, and the walk
    // bounds what the rows' truncation folds from there into the top row by 256 times the widest chord of an arc
    // across the columns: stretched 4,000 times along x, that spans the canvas from every dash, and the walk strokes
    // all 7,794, though those whose caps end far right of the canvas cannot reach it.
    const struct {
        TKelvoVectorCanvasMatrix Matrix;
        int64_t Most;
    } matrices[] = {
        {{-0.0014246322680264711f, -0.0014246187638491392f, 3668.98291015625f, 0.3199999928474426f, 0, 0}, 5963 + 110},
        {{0, 0.001f, 4000, 0, 0, 0}, 7794},
    };
    for (const auto& [m, most] : matrices) {
        std::vector<uint32_t> pixels[2];
        int64_t dashes[2] = {}, cut[2] = {}, points[2] = {};
        for (int plain = 0; plain < 2; ++plain) {
            TKelvoVectorCanvas c;
            SetUpLine(c, 64, 64, 12237498, kvclcmROUND, " x", 1024);
            c.SetWinding(false);
            std::fill(c.GetBuffer(), c.GetBuffer() + 64 * 64, 0u);
            c.DashShortcuts = c.RasterShortcuts = plain == 0;
            c.Matrix = m;
            Feed(c, {{25600, 25600}, {26368, 15987699}});
            c.Render();
            pixels[plain].assign(c.GetBuffer(), c.GetBuffer() + 64 * 64);
            dashes[plain] = c.GetStrokedDashCount();
            cut[plain] = c.GetCutContourCount();
            points[plain] = c.GetOutlinePointCount();
        }
        EXPECT_EQ(pixels[0], pixels[1]) << m.m2;
        EXPECT_NE(std::count(pixels[0].begin(), pixels[0].end(), 0u), 64 * 64) << m.m2;
        // Under the first matrix 5,963 dashes of the 7,794, the others beyond reach, and at most the square root of
        // twice that stroked untested past the last that reaches (see EmitDash); each cut, with under 50 points, where
        // the plain walk places 973 for each.
        EXPECT_LE(dashes[0], most) << m.m2;
        EXPECT_GE(dashes[1], 7794) << m.m2;
        EXPECT_EQ(cut[0], dashes[0]) << m.m2;
        EXPECT_LE(points[0], 50 * dashes[0]) << m.m2;
        EXPECT_GE(points[1], 900 * dashes[1]) << m.m2;
    }
}

// Dashes far narrower than their round caps, each cap an arc of 8,192 pixels' width with some 200 points, on a
// 49 x 19 canvas: every dash within the half width of the canvas covers it, but all of each arc lies above or below
// its rows except the few points crossing them beside the canvas. A fuzzed stroke of this kind took 8 s, most of it
// placing those points and working out their sines. The points placed per dash stay under 40, in every mode and
// recorded, and the pixels are those of the plain walk, which places them all (405 per dash).
TEST(DashCost, RoundCapsAboveAndBelowTheRowsPlaceOnlyThePointsCrossingThem) {
    for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmBGR, kvcrmDRAFT})
        for (const bool recorded : {false, true}) {
            std::vector<uint32_t> pixels[2];
            int64_t dashes[2] = {}, points[2] = {};
            for (int plain = 0; plain < 2; ++plain) {
                TKelvoVectorCanvas c;
                SetUpLine(c, 49, 19, 8192 * 256, kvclcmROUND, " x", 1024, mode);
                std::fill(c.GetBuffer(), c.GetBuffer() + 49 * 19, 0xFF000000u);
                c.SetWinding(false);
                c.DashShortcuts = c.RasterShortcuts = plain == 0;
                if (recorded)
                    c.BeginShape();
                Feed(c, {{-6000 * 256, 10 * 256 + 77}, {6000 * 256, 13 * 256 + 5}});
                c.Render();
                if (recorded) {
                    TKelvoVectorCanvasShape* shape = c.EndShape();
                    c.Matrix.m5 += 300;
                    c.DrawShape(shape);
                    delete shape;
                }
                pixels[plain].assign(c.GetBuffer(), c.GetBuffer() + 49 * 19);
                dashes[plain] = c.GetStrokedDashCount();
                points[plain] = c.GetOutlinePointCount();
            }
            EXPECT_EQ(pixels[0], pixels[1]) << mode << recorded;
            EXPECT_NE(std::count(pixels[0].begin(), pixels[0].end(), 0xFF000000u), 49 * 19) << mode << recorded;
            EXPECT_GE(dashes[0], 1500) << mode << recorded;
            EXPECT_LE(points[0], 40 * dashes[0]) << mode << recorded;
            EXPECT_GE(points[1], 400 * dashes[1]) << mode << recorded;
        }
}

// A dotted grid in the draft mode: 200 one-pixel lines of "x " at step 256 across 1000 x 1000, 100,000 dashes of a
// few points each. Their subpaths reserve room in proportion to the points they hold (each once reserved 256
// points, 200 MB for the grid), and the next render of the grid reuses that room without growing it.
TEST(DashCost, DraftSubpathsReserveWhatTheirPointsHold) {
    TKelvoVectorCanvas c;
    SetUpLine(c, 1000, 1000, 256, kvclcmBUTT, "x ", 256, kvcrmDRAFT);
    const TKelvoVectorCanvasPolyPoints& polygons = c.GetCurrentShape()->DraftPolygons;
    size_t reserved = 0;
    for (int round = 0; round < 2; ++round) {
        for (int32_t i = 0; i < 100; ++i) {
            const int32_t at = (5 + i * 10) * 256 + 128;
            Feed(c, {{0, at}, {1000 * 256, at}});
            Feed(c, {{at, 0}, {at, 1000 * 256}});
        }
        c.ClosePath();
        EXPECT_EQ(c.GetStrokedDashCount(), 100000 * (round + 1));
        EXPECT_EQ(polygons.Count(), 100000);
        EXPECT_EQ(polygons.Points.Count, 500000);
        const size_t held = size_t(polygons.Points.Count) * sizeof(TKelvoVectorCanvasPolyPoint) +
                            size_t(polygons.Count()) * sizeof(int32_t);
        EXPECT_LE(polygons.ReservedBytes(), 2 * held);
        if (round == 0)
            reserved = polygons.ReservedBytes();
        EXPECT_EQ(polygons.ReservedBytes(), reserved);
        c.Render();
        EXPECT_EQ(InkOf(c), 255u * 50000); // the horizontal lines; each vertical dash spans no whole row
    }
}

// The walk with its shortcuts turned off, the plain rule the quick paths are held to, visits and strokes every dash:
// a pattern finer than a pixel cut into its dashes in the draft mode as in the others, and the dashes of a line
// running far beyond the canvas, 2,000 pixels of "x " at step 256.
TEST(DashCost, TheFullWalkStrokesEveryDash) {
    const struct {
        TKelvoVectorCanvasRenderingMode Mode;
        int32_t Step;
        TPath Path;
        int64_t Least;
    } cases[] = {
        {kvcrmDRAFT, 48, {{10 * 256 + 40, 20 * 256 + 77}, {110 * 256 + 3, 20 * 256 + 77}}, 260},
        {kvcrmCOLORINTENSITY, 48, {{10 * 256 + 40, 20 * 256 + 77}, {110 * 256 + 3, 20 * 256 + 77}}, 260},
        {kvcrmCOLORINTENSITY, 256, {{-1000 * 256, 20 * 256 + 77}, {1000 * 256, 20 * 256 + 77}}, 999},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 120, 40, 3 * 256, kvclcmBUTT, "x ", t.Step, t.Mode);
        c.DashShortcuts = false;
        Feed(c, t.Path);
        c.Render();
        EXPECT_GE(c.GetStrokedDashCount(), t.Least) << "step " << t.Step << ", mode " << int(t.Mode);
        EXPECT_LE(c.GetStrokedDashCount(), t.Least + 8) << "step " << t.Step << ", mode " << int(t.Mode);
        EXPECT_GT(InkOf(c), 255u * 3 * 40) << "step " << t.Step << ", mode " << int(t.Mode);
    }
}

// Dashes that cannot reach the canvas are not stroked: a line of "xx  " along x, 20 pixels wide on the canvas under a
// matrix that magnifies 16-fold, whose characters of 5 units are the shortest whose pieces' turn is bounded, passing
// 2.5 half widths below the canvas (the walk's reach round each step is 2 half widths and the pieces' turn), strokes
// none, each dash of three points on its axis as straight as a dash of two. After a segment drawn at its share (its
// line counting once), the dash from the turn, whose first point is a turn of the path, is stroked, and then none,
// whatever the phase at the turn. Passing 0.9 half widths below, its dashes ink the canvas as the full walk's do.
// The rasteriser's own shortcuts are off: with them, a polyline wholly beside the canvas is not walked at all.
TEST(DashCost, DashesOutOfReachAreNotStroked) {
    const struct {
        const char* Name;
        TPath Path;
        int64_t Dashes;
    } cases[] = {
        {"along x", {{-200 * 16, 110 * 16}, {300 * 16, 110 * 16}}, 0},
        {"along x after a run drawn at its share, in a run's last character",
         {{-200 * 16, -256005}, {-200 * 16, 0}, {300 * 16, 0}},
         2},
        {"along x after a run drawn at its share, in a run's first character",
         {{-200 * 16, -256000}, {-200 * 16, 0}, {300 * 16, 0}},
         2},
    };
    const TKelvoVectorCanvasMatrix magnifying = {16, 0, 0, 16, 0, 0};
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 100, 60, 40 * 16, kvclcmBUTT, "xx  ", 5);
        c.Matrix = magnifying;
        c.RasterShortcuts = false;
        if (t.Path.size() > 2) {
            // Squashed along y, where the pattern is finer than a pixel, the line 110 pixels down.
            c.Matrix.m3 = 1.0f / 64;
            c.Matrix.m5 = 110 * 256;
        }
        Feed(c, t.Path);
        c.Render();
        EXPECT_EQ(c.GetStrokedDashCount(), t.Dashes) << t.Name;
        EXPECT_EQ(InkOf(c), 0u) << t.Name;
    }
    TKelvoVectorCanvas quick, full;
    for (TKelvoVectorCanvas* c : {&quick, &full}) {
        SetUpLine(*c, 100, 60, 40 * 16, kvclcmBUTT, "xx  ", 5);
        c->Matrix = magnifying;
        c->DashShortcuts = c == &quick;
        Feed(*c, {{-200 * 16, 69 * 16}, {300 * 16, 69 * 16}});
        c->Render();
    }
    EXPECT_GT(InkOf(quick), 255u * 100);
    EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + 100 * 60, full.GetBuffer()));
    EXPECT_LT(quick.GetStrokedDashCount(), full.GetStrokedDashCount() / 2);
}

// Strokes drawn as their line at the pattern's share, whatever else they hold: a segment whose period maps to 0.75
// pixel between two walked ones, under a matrix that squashes y to 0.6, costs one stroke where its 80 dashes cost
// 80.
TEST(DashCost, LinesAtTheirShareAmongOtherSegments) {
    {
        TKelvoVectorCanvas quick;
        SetUpLine(quick, 100, 80, 2 * 256, kvclcmBUTT, "xx  ", 80);
        quick.Matrix = {1, 0, 0, 0.6f, 0, 0};
        Feed(quick, {{10 * 256 + 77, 20 * 256},
                     {70 * 256 + 5, 20 * 256},
                     {70 * 256 + 5, 120 * 256 + 131},
                     {5 * 256, 120 * 256 + 131}});
        quick.Render();
        EXPECT_GT(InkOf(quick), 255u * 60);
        EXPECT_LE(quick.GetStrokedDashCount(), 2 * 55);
    }
    // A 2,000-pixel stroke along 5,000 short segments: each dash is stroked, as the walk with its shortcuts off
    // strokes it, however many segments or dashes the path holds.
    {
        TPath path;
        for (int32_t i = 0; i <= 5000; ++i)
            path.emplace_back(-250000 + i * 100, 20 * 256 + 77);
        TKelvoVectorCanvas quick, full;
        for (TKelvoVectorCanvas* c : {&quick, &full}) {
            SetUpLine(*c, 60, 40, 2000 * 256, kvclcmBUTT, "x ", 256);
            std::fill(c->GetBuffer(), c->GetBuffer() + 60 * 40, 0u);
            c->SetLineJoinMode(kvcljmBEVEL);
            c->DashShortcuts = c->RasterShortcuts = c == &quick;
            Feed(*c, path);
            c->Render();
        }
        EXPECT_EQ(InkOf(quick), InkOf(full));
        EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + 60 * 40, full.GetBuffer()));
        EXPECT_LE(quick.GetStrokedDashCount(), 1000);
    }
}

// A step of zero or less is never reached by a character's count: the pattern's first character spans the whole
// path, the undashed line where it is a dash, nothing where it is a blank, however fine the pattern looks.
TEST(DashCost, ANonPositiveStepKeepsTheFirstCharacter) {
    TKelvoVectorCanvas line;
    SetUpLine(line, 100, 40, 3 * 256, kvclcmROUND, "", 256);
    Feed(line, {{10 * 256 + 40, 20 * 256 + 77}, {90 * 256 + 3, 25 * 256 + 7}});
    line.Render();
    ASSERT_GT(InkOf(line), 255u * 200);
    for (const int32_t step : {0, -5})
        for (const char* pattern : {"x ", "x   ", " x"}) {
            TKelvoVectorCanvas c;
            SetUpLine(c, 100, 40, 3 * 256, kvclcmROUND, pattern, step);
            Feed(c, {{10 * 256 + 40, 20 * 256 + 77}, {90 * 256 + 3, 25 * 256 + 7}});
            c.Render();
            EXPECT_EQ(InkOf(c), pattern[0] == 'x' ? InkOf(line) : 0u) << '"' << pattern << "\" at step " << step;
        }
}

} // namespace

// Long lines of few degrees beside a small canvas in the sub-pixel modes, found by the stroke fuzz target at seconds
// each: the top row's strip counts only steps whose lines, extended across it, come near the canvas's columns; the
// rows touched count from the walk's step on; an outline wholly beyond the coordinate range beside the canvas is cut
// to nothing. Each costs the dashes near the canvas (with values a few times as many) and gives the plain walk's
// pixels, alpha included, on a path shortened enough for the plain walk to be cheap.
TEST(DashCost, LongShallowLinesBesideTheCanvasCostTheirReach) {
    const struct {
        int32_t W, H;
        TKelvoVectorCanvasRenderingMode Mode;
        const char* Pattern;
        int32_t Step, Width;
        TPath Path;
        int64_t Dashes; // at most, on the whole path
    } cases[] = {
        // The plain walk strokes 3.3 million dashes here, over 5 s.
        {24, 24, kvcrmBGR, "x  ", 144, 96, {{0, 174}, {1436942336, 0}}, 500},
        {33, 33, kvcrmBGR, " x", 692, 5616, {{0, 168}, {-1458180096, 170}}, 500},
        {56, 40, kvcrmBGR, "xxx  ", 400, 1857, {{24576, 0}, {1090999552, 0}}, 400},
        // Its rows lie on the canvas only where its outline lies beyond the coordinate range.
        {9, 9, kvcrmRGB, "xxx  ", 304, 18504, {{672, 26306}, {1630798848, 0}}, 10},
        {24, 24, kvcrmCOLORINTENSITY, "x  ", 144, 96, {{0, 174}, {1436942336, 0}}, 1000},
        // Dashes run across two characters, whose joins' slack counts across the rows only along their pieces.
        {28, 41, kvcrmRGB, "xx ", 832, 14643, {{41634, 32772}, {1498546175, -257}}, 6000},
        // A line reaching the canvas's rows over four million pixels: the dashes walked near its ends surely touch
        // rows its dashes between them reach, which the walk then skips (it strokes 1,028,832 without that).
        {28, 41, kvcrmRGB, "xx ", 136, 4612, {{1145324612, -208}, {2570, 2570}}, 150000},
        // A 51-pixel line along the top row running 1.7 * 10^9 units left, its lower edge within the reach's rounding
        // of row 26's boundary over most of its path (the plain walk strokes 1.4 million dashes, 535,982 once with
        // the shortcuts): where the walk keeps its row, each period pair's dashes are copies of those walked before.
        {40, 40, kvcrmRGB, "xx ", 400, 13056, {{20000, 100}, {-1700000000, -200}}, 3000},
        {40, 40, kvcrmBGR, "xx ", 136, 13056, {{20000, 100}, {-1700000000, -200}}, 8000},
    };
    for (const auto& t : cases) {
        const std::string name = std::string(t.Pattern) + " at " + std::to_string(t.Step);
        for (const bool values : {false, true}) {
            TKelvoVectorCanvas c;
            SetUpLine(c, t.W, t.H, t.Width, kvclcmROUND, t.Pattern, t.Step, t.Mode);
            c.SetHandleUDD(values);
            Feed(c, t.Path);
            c.Render();
            // With values, also the dashes beside the canvas that may hold a row's nearest value cell.
            EXPECT_LE(c.GetStrokedDashCount(), values ? 4 * t.Dashes : t.Dashes) << name << ", values " << values;
        }
        TKelvoVectorCanvas quick, full;
        for (TKelvoVectorCanvas* c : {&quick, &full}) {
            SetUpLine(*c, t.W, t.H, t.Width, kvclcmROUND, t.Pattern, t.Step, t.Mode);
            c->DashShortcuts = c->RasterShortcuts = c == &quick;
            TPath shortened = t.Path;
            for (auto& point : shortened)
                if (std::abs(point.first) > 1 << 24)
                    point.first /= 64;
            Feed(*c, shortened);
            c->Render();
        }
        EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + t.W * t.H, full.GetBuffer())) << name;
        EXPECT_LT(quick.GetStrokedDashCount() * 2, full.GetStrokedDashCount()) << name;
    }
    // A 2,000-pixel round-capped line through a 300 x 300 canvas, 100,000 pixels each way: its caps' arcs cross the
    // strip above the top row along the whole path, but only those within 256 chords of the canvas's columns fold
    // onto it. Of its 25,000 dashes the walk once stroked every one.
    for (const int32_t y : {150, 0}) {
        TKelvoVectorCanvas quick, full;
        for (TKelvoVectorCanvas* c : {&quick, &full}) {
            SetUpLine(*c, 300, 300, 2000 * 256, kvclcmROUND, "x ", 1024);
            c->DashShortcuts = c->RasterShortcuts = c == &quick;
            Feed(*c, {{-100000 * 256, y * 256 + 77}, {100000 * 256, y * 256 + 33}});
            c->Render();
        }
        EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + 300 * 300, full.GetBuffer())) << y;
        EXPECT_EQ(full.GetStrokedDashCount(), 25000) << y;
        EXPECT_LE(quick.GetStrokedDashCount(), 4000) << y;
    }
}

// A pattern of blanks alone starts no dash, and its walk jumps whole periods wherever they lie: a found input of
// "  " at step 324 along segments of 1.3 * 10^9 units in the sub-pixel mode begins a few characters where the plain
// walk begins millions (0.27 s each time; here a hundredth of the first segment for it).
TEST(DashCost, APatternOfBlanksWalksNoCharacters) {
    for (const bool full : {false, true}) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 41, 41, 19789, kvclcmBUTT, "  ", 324, kvcrmRGB);
        c.DashShortcuts = c.RasterShortcuts = !full;
        if (full)
            Feed(c, {{0, 15820}, {12970229, 16906}});
        else
            Feed(c, {{0, 15820}, {1297022991, 16906}, {1296911693, 1296911693}});
        c.Render();
        EXPECT_EQ(c.GetStrokedDashCount(), 0);
        EXPECT_EQ(InkOf(c), 0u);
        if (full)
            EXPECT_GT(c.GetWalkedCharacterCount(), 40000);
        else
            EXPECT_LE(c.GetWalkedCharacterCount(), 8);
    }
}

// Dashes of two lengths, " x xx" at step 492 under a 6,554-pixel round-capped stroke, along a line from beside a
// 49 x 19 canvas to 78,000 pixels right of it (from a found fuzz input): beside the canvas the one-character dashes
// and the two-character ones reach it over different stretches, so each start of a dash counts its run of dashes
// found reaching apart. With one count for all, the tests kept landing on reaching dashes and let the others be
// stroked unweighed (14,954 stroked). The plain walk strokes 16,270, and its pixels are the same.
TEST(DashCost, DashesOfEachStartCountTheirReachApart) {
    std::vector<uint32_t> pixels[2];
    int64_t dashes[2] = {};
    for (int plain = 0; plain < 2; ++plain) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 49, 19, 1677725, kvclcmROUND, " x xx", 492);
        c.DashShortcuts = c.RasterShortcuts = plain == 0;
        Feed(c, {{2566, 512}, {72, 0}, {51812, 61232}, {20000000, 1}});
        c.Render();
        pixels[plain].assign(c.GetBuffer(), c.GetBuffer() + 49 * 19);
        dashes[plain] = c.GetStrokedDashCount();
    }
    EXPECT_EQ(pixels[0], pixels[1]);
    EXPECT_LE(dashes[0], 12400);
    EXPECT_EQ(dashes[1], 16270);
}

// Wide coarse dashes along a level line from -2,000 to 3,000 pixels on 1000 x 1000: 1,000 pixels wide at a pixel a
// character with butt caps, and 4,000 pixels wide at two pixels a character with square caps, each of whose 1,250
// dashes spans the canvas. Every row crosses the same uprights whole: the rows share one cell per column of them,
// swept once (the plain rule stores 502,000 cells and sweeps 1,000 rows), in the grey and the sub-pixel modes. Of the
// 1,000-pixel line's dashes beside the canvas, those the walk's reach leaves in are weighed one by one, but after a
// run of them found reaching the canvas, as many are stroked unweighed: under 300 weighed, where once the walk's
// reach, counting a turn that dashes along an axis do not take, left in and weighed 1,400 to 2,000.
TEST(DashCost, LevelDashesAcrossTheCanvasShareTheirRows) {
    struct TCase {
        int32_t Width, Step;
        TKelvoVectorCanvasLineCapMode Cap;
        TKelvoVectorCanvasRenderingMode Mode;
        int64_t Cells, Tests;
    };
    const TCase cases[] = {{1000, 256, kvclcmBUTT, kvcrmCOLORINTENSITY, 500, 300},
                           {1000, 256, kvclcmBUTT, kvcrmRGB, 1000, 300},
                           {4000, 512, kvclcmSQUARE, kvcrmCOLORINTENSITY, 500, 40},
                           {4000, 512, kvclcmSQUARE, kvcrmBGR, 500, 40}};
    for (const TCase& t : cases) {
        TKelvoVectorCanvas c;
        SetUpLine(c, 1000, 1000, t.Width * 256, t.Cap, "x ", t.Step, t.Mode);
        Feed(c, {{-2000 * 256, 500 * 256 + 77}, {3000 * 256, 500 * 256 + 77}});
        c.Render();
        EXPECT_EQ(c.GetStoredCellCount(), t.Cells) << t.Width << " pixels wide, mode " << int(t.Mode);
        EXPECT_EQ(c.GetSweptRowCount(), 1) << t.Width << " pixels wide, mode " << int(t.Mode);
        EXPECT_GT(InkOf(c), 0u) << t.Width << " pixels wide, mode " << int(t.Mode);
        EXPECT_LE(c.GetReachTestCount(), t.Tests) << t.Width << " pixels wide, mode " << int(t.Mode);
    }
}
