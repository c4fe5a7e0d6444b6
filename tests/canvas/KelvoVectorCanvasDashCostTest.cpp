// What a dashed stroke costs and inks: patterns of a pixel or more walked exactly as they always were, finer ones
// walked at a period of about a pixel, so that the dashes stroked, counted by the canvas, follow the outline's
// length on the canvas whatever the pattern, width or matrix; and the dash cases that once slipped past review.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "canvas/KelvoVectorCanvas.h"

namespace {

using TPath = std::vector<std::pair<int32_t, int32_t>>;

uint64_t InkOf(const TKelvoVectorCanvas& C) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < C.GetWidth() * C.GetHeight(); ++i)
        sum += C.GetBuffer()[i] >> 24;
    return sum;
}

uint64_t HashOf(const TKelvoVectorCanvas& C) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < C.GetWidth() * C.GetHeight(); ++i)
        h = (h ^ C.GetBuffer()[i]) * 1099511628211ull;
    return h;
}

void Feed(TKelvoVectorCanvas& C, const TPath& Path) {
    C.MoveTo(Path[0].first, Path[0].second);
    for (size_t i = 1; i < Path.size(); ++i)
        C.LineTo(Path[i].first, Path[i].second);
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
    C.SetSize(128, 64, kvcrmCOLORINTENSITY);
    C.SetWinding(true);
    C.SetColor(0xFFFFFFFF);
    C.SetStyleMode(kvcsmLINE);
    C.SetLineCapMode(T.Cap);
    C.SetLineJoinMode(kvcljmMITER);
    C.SetLineWidth(T.Width);
    C.LinePattern = T.Pattern;
    C.LinePatternStep = T.Step;
    C.Matrix = T.Matrix;
    Feed(C, {{-3 * 256 + 40, 10 * 256 + 77}, {100 * 256 + 3, 20 * 256 + 77}, {30 * 256 + 9, 55 * 256 + 1},
             {30 * 256 + 9, 5 * 256}});
    C.Render();
}

const TKelvoVectorCanvasMatrix kIdentity{1, 0, 0, 1, 0, 0};

// Patterns whose period is a pixel or more on the canvas are walked exactly as before the finer ones were
// stretched: the same pixels, held by the ink and a hash of the buffer from that walk. Among them the 2-pixel butt
// line of "x " at step 128, a period of exactly one pixel.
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
        {"x  xx ", 300, 3000, kvclcmROUND, kIdentity, 650916, 0xacdf53e27a2653d6ull},
        {"x ", 300, 256, kvclcmROUND, {0.5f, 0, 0, 0.5f, 2000, 100}, 10830, 0x34ef6f18f0e80c7eull},
        {"xxx ", 128, 96, kvclcmSQUARE, {1.81f, 0.85f, -0.85f, 1.81f, 5000, -3000}, 28378, 0x40071fda811314d6ull},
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

// Finer patterns, stretched to a period of about a pixel, ink within 10 % of what the exact walk inked (the figures
// below), butt-capped, where neighbouring dashes do not overlap: where caps of fine dashes overlap, the exact walk
// counts the overlap once per dash in the pixels along the line's sides, and is no measure.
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
        EXPECT_NEAR(double(InkOf(c)), double(t.Ink), 0.1 * double(t.Ink))
            << '"' << t.Pattern << "\" at step " << t.Step << ", width " << t.Width;
        // The polyline is about 220 pixels long on the canvas at the identity: a dash a pixel for each run of dash
        // characters in the pattern (two at most here).
        EXPECT_LE(c.GetStrokedDashCount(), 2 * 240) << '"' << t.Pattern << "\" at step " << t.Step;
    }
}

// The dashes a stroke of "x " at step 2 (a period of 1/64 pixel) costs on a 1000 x 1000 canvas, each case once
// costing seconds to minutes: about one dash per pixel of outline within the stroke's reach of the canvas, however
// far the line runs, however wide it is (wide caps closing the gaps take fewer), whatever the matrix.
TEST(DashCost, FinePatternsCostAboutADashAPixel) {
    constexpr int32_t kFar = INT32_MAX;
    const int32_t row = 500 * 256 + 77;
    std::vector<std::pair<int32_t, int32_t>> zigzag100, zigzag1000;
    for (int32_t i = 0; i <= 100; ++i)
        zigzag100.emplace_back((i % 2 ? 750 : 250) * 256 + 3, (5 + i * 9) * 256 + 17);
    for (int32_t i = 0; i <= 1000; ++i)
        zigzag1000.emplace_back((i % 2 ? 700 : 500) * 256 + 3, 5 * 256 + i * 253);
    const struct {
        const char* Name;
        float Scale;
        int32_t Width;
        TKelvoVectorCanvasLineCapMode Cap;
        TPath Path;
        bool Recorded;
        int64_t Most; // dashes stroked
    } cases[] = {
        {"1-pixel line under scale 0.01", 0.01f, 256, kvclcmBUTT, {{-kFar, int32_t(row / 0.01)}, {kFar, int32_t(row / 0.01)}},
         false, 1100},
        {"1-pixel line under scale 0.001", 0.001f, 256, kvclcmBUTT,
         {{-kFar, int32_t(row / 0.001)}, {kFar, int32_t(row / 0.001)}}, false, 1100},
        {"1-pixel diagonal under scale 0.0001", 0.0001f, 256, kvclcmROUND, {{-kFar, -kFar}, {kFar, kFar}}, false, 1500},
        {"1-pixel line under scale 0.01, recorded", 0.01f, 256, kvclcmBUTT,
         {{-kFar, int32_t(row / 0.01)}, {kFar, int32_t(row / 0.01)}}, true, 1100},
        {"butt caps 1,024 pixels wide", 1, 1024 * 256, kvclcmBUTT, {{-100 * 256, row}, {1100 * 256, row}}, false, 1100},
        {"butt caps 4,096 pixels wide", 1, 4096 * 256, kvclcmBUTT, {{-100 * 256, row}, {1100 * 256, row}}, false, 1100},
        {"round caps 256 pixels wide", 1, 256 * 256, kvclcmROUND, {{-100 * 256, row}, {1100 * 256, row}}, false, 1100},
        // 100 segments of 500 pixels, and 1,000 of 200.
        {"zigzag of 100 segments, round caps", 1, 6 * 256, kvclcmROUND, zigzag100, false, 100 * 510},
        {"zigzag of 1,000 segments, butt caps", 1, 6 * 256, kvclcmBUTT, zigzag1000, false, 1000 * 210},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        c.SetSize(1000, 1000, kvcrmCOLORINTENSITY);
        c.SetWinding(true);
        c.SetColor(0xFFFFFFFF);
        c.SetStyleMode(kvcsmLINE);
        c.SetLineCapMode(t.Cap);
        c.SetLineJoinMode(kvcljmMITER);
        c.SetLineWidth(t.Width);
        c.LinePattern = "x ";
        c.LinePatternStep = 2;
        if (t.Recorded)
            c.BeginShape();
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

} // namespace
