// The stroker's outlines, read point by point from a recorded shape: caps, joins with their fallbacks, arcs,
// closed rings, hairpins, dashes and the dropped duplicate points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/CanvasInk.h"

namespace {

using TContour = std::vector<std::pair<int32_t, int32_t>>;
using TOutline = std::vector<TContour>;

struct TStrokeSettings {
    TKelvoVectorCanvasLineCapMode Cap = kvclcmBUTT;
    TKelvoVectorCanvasLineJoinMode Join = kvcljmMITER;
    TKelvoVectorCanvasLineInnerJoinMode Inner = kvclijmMITER;
    int32_t Width = 256;
    std::string Pattern;
    float Scale = 1; // of the matrix a dashed line is drawn under
};

// Strokes the polyline and gives the outline's contours as the fill path received them: from a recorded shape's
// commands, or, for a dashed line (which a recording keeps as its polyline), from the value lines of a direct
// flush, one per outline line, mapped through the matrix.
TOutline Stroke(const TStrokeSettings& S, const std::vector<std::pair<int32_t, int32_t>>& Points) {
    TKelvoVectorCanvas c;
    c.SetSize(64, 64, kvcrmCOLORINTENSITY);
    c.SetStyleMode(kvcsmLINE);
    c.SetLineCapMode(S.Cap);
    c.SetLineJoinMode(S.Join);
    c.SetLineInnerJoinMode(S.Inner);
    c.SetLineWidth(S.Width);
    c.LinePattern = S.Pattern;
    const bool dashed = !S.Pattern.empty();
    if (dashed) {
        c.SetHandleUDD(true);
        MatrixScale(c.Matrix, S.Scale, S.Scale);
    } else {
        c.BeginShape();
    }
    bool first = true;
    for (const auto& [x, y] : Points) {
        if (first)
            c.MoveTo(x, y);
        else
            c.LineTo(x, y);
        first = false;
    }
    c.ClosePath();
    TOutline result;
    if (dashed) {
        const auto& lines = c.GetCurrentShape()->UDDLines;
        for (int32_t i = 0; i < lines.Count; ++i) {
            const TKelvoVectorCanvasUDDLine& l = lines[i];
            if (result.empty() || result.back().back() != std::make_pair(l.x0, l.y0))
                result.push_back({{l.x0, l.y0}});
            result.back().emplace_back(l.x1, l.y1);
        }
        return result;
    }
    TKelvoVectorCanvasShape* shape = c.EndShape();
    for (int32_t i = 0; i < shape->Commands.Count; ++i) {
        const TKelvoVectorCanvasCommand& cmd = shape->Commands[i];
        if (cmd.Type == kvcctMOVETO)
            result.emplace_back();
        result.back().emplace_back(cmd.x, cmd.y);
    }
    delete shape;
    return result;
}

struct TCase {
    const char* Name;
    TStrokeSettings Settings;
    std::vector<std::pair<int32_t, int32_t>> Points;
    TOutline Expected;
};

TEST(Stroker, ExactOutlines) {
    TStrokeSettings butt, square;
    square.Cap = kvclcmSQUARE;
    TStrokeSettings revert = butt, bevel = butt, jag = butt;
    revert.Join = kvcljmMITERREVERT;
    bevel.Join = kvcljmBEVEL;
    jag.Inner = kvclijmJAG;
    const TCase cases[] = {
        {"butt caps", butt, {{0, 0}, {2560, 0}}, {{{0, 128}, {0, -128}, {2560, -128}, {2560, 128}, {0, 128}}}},
        {"square caps",
         square,
         {{0, 0}, {2560, 0}},
         {{{-128, 128}, {-128, -128}, {2688, -128}, {2688, 128}, {-128, 128}}}},
        // Outer miter at the intersection of the offset lines; the inner miter (r * sqrt 2 > 129) reverts to a bevel.
        {"right angle",
         butt,
         {{0, 0}, {2560, 0}, {2560, 2560}},
         {{{0, 128}, {0, -128}, {2688, -128}, {2688, 2560}, {2432, 2560}, {2432, 0}, {2560, 128}, {0, 128}}}},
        {"right angle, bevel",
         bevel,
         {{0, 0}, {2560, 0}, {2560, 2560}},
         {{{0, 128},
           {0, -128},
           {2560, -128},
           {2688, 0},
           {2688, 2560},
           {2432, 2560},
           {2432, 0},
           {2560, 128},
           {0, 128}}}},
        // A wide inner turn with the jagged inner join goes through the vertex itself.
        {"right angle, jag",
         jag,
         {{0, 0}, {128, 0}, {128, 128}},
         {{{0, 128}, {0, -128}, {256, -128}, {256, 128}, {0, 128}, {0, 0}, {128, 0}, {128, 128}, {0, 128}}}},
        {"collinear",
         butt,
         {{0, 0}, {1280, 0}, {2560, 0}},
         {{{0, 128}, {0, -128}, {1280, -128}, {2560, -128}, {2560, 128}, {1280, 128}, {0, 128}}}},
        // Parallel offset lines going back: the miter is pushed four half widths, or bevelled.
        {"hairpin miter",
         butt,
         {{0, 0}, {2560, 0}, {256, 0}},
         {{{0, 128},
           {0, -128},
           {3072, -128},
           {3072, 128},
           {256, 128},
           {256, -128},
           {3072, -128},
           {3072, 128},
           {0, 128}}}},
        {"hairpin revert",
         revert,
         {{0, 0}, {2560, 0}, {256, 0}},
         {{{0, 128},
           {0, -128},
           {2560, -128},
           {2560, 128},
           {256, 128},
           {256, -128},
           {2560, -128},
           {2560, 128},
           {0, 128}}}},
        // A closed ring: two contours, outer miters, inner corners bevelled, no caps.
        {"closed square",
         butt,
         {{0, 0}, {2560, 0}, {2560, 2560}, {0, 2560}, {0, 0}},
         {{{-128, -128}, {2688, -128}, {2688, 2688}, {-128, 2688}, {-128, -128}},
          {{128, 2560},
           {0, 2432},
           {2560, 2432},
           {2432, 2560},
           {2432, 0},
           {2560, 128},
           {0, 128},
           {128, 0},
           {128, 2560}}}},
        // A repeated point neither stops the line nor grows a spur.
        {"duplicate points",
         butt,
         {{0, 0}, {2560, 0}, {2560, 0}, {2560, 2560}, {2560, 2560}},
         {{{0, 128}, {0, -128}, {2688, -128}, {2688, 2560}, {2432, 2560}, {2432, 0}, {2560, 128}, {0, 128}}}},
        {"negative width flips the side",
         TStrokeSettings{kvclcmBUTT, kvcljmMITER, kvclijmMITER, -256, ""},
         {{0, 0}, {2560, 0}},
         {{{0, -128}, {0, 128}, {2560, 128}, {2560, -128}, {0, -128}}}},
        {"lone point", butt, {{5, 5}}, {}},
        {"all one point", butt, {{5, 5}, {5, 5}, {5, 5}}, {}},
        // One-pixel dashes with one-pixel gaps, each stroked on its own; the last dash would be a single point.
        {"dashes",
         TStrokeSettings{kvclcmBUTT, kvcljmMITER, kvclijmMITER, 256, "x "},
         {{0, 0}, {2560, 0}},
         {{{0, 128}, {0, -128}, {255, -128}, {255, 128}, {0, 128}},
          {{512, 128}, {512, -128}, {767, -128}, {767, 128}, {512, 128}},
          {{1024, 128}, {1024, -128}, {1279, -128}, {1279, 128}, {1024, 128}},
          {{1536, 128}, {1536, -128}, {1791, -128}, {1791, 128}, {1536, 128}},
          {{2048, 128}, {2048, -128}, {2303, -128}, {2303, 128}, {2048, 128}}}},
    };
    for (const TCase& t : cases) {
        const TOutline got = Stroke(t.Settings, t.Points);
        EXPECT_EQ(got, t.Expected) << t.Name;
    }
}

} // namespace

namespace {

// Arc points lie on the circle of the half width around their centre; the step 2 acos(r / (r + 32)) decides
// their number.
TEST(Stroker, RoundCapsAndJoins) {
    TStrokeSettings round;
    round.Cap = kvclcmROUND;
    round.Join = kvcljmROUND;
    // A half turn at r = 128 (step about 1.287 rad) gets two arc points; a right-angle outer join none.
    const TOutline line = Stroke(round, {{0, 0}, {2560, 0}, {2560, 2560}});
    ASSERT_EQ(line.size(), 1u);
    const TContour& c = line[0];
    ASSERT_EQ(c.size(), 4u + 2 + 4 + 2 + 1) << "cap, join, cap, inner bevel, close";
    EXPECT_EQ(c[0], std::make_pair(0, 128));
    for (int i : {1, 2})
        EXPECT_NEAR(std::hypot(c[size_t(i)].first, c[size_t(i)].second), 128, 1.5) << i;
    EXPECT_LT(c[1].first, 0);
    // The cap takes a zero dy' as 1 for its arc, and its closing corner keeps that unit.
    EXPECT_EQ(c[3], std::make_pair(1, -128));
    EXPECT_EQ(c[4], std::make_pair(2560, -128));
    EXPECT_EQ(c[5], std::make_pair(2688, 0));

    // A hairpin with the round miter fallback turns through half a circle on the outer side.
    TStrokeSettings miterRound;
    miterRound.Join = kvcljmMITERROUND;
    const TOutline hairpin = Stroke(miterRound, {{0, 0}, {2560, 0}, {256, 0}});
    ASSERT_EQ(hairpin.size(), 1u);
    const TContour& h = hairpin[0];
    EXPECT_EQ(h[2], std::make_pair(2560, -128));
    EXPECT_NEAR(std::hypot(h[3].first - 2560, h[3].second), 128, 1.5);
    EXPECT_GT(h[3].first, 2560);

    // Wide lines take more arc points, but an arc never steps below its minimum, even for absurd widths.
    round.Width = 256 * 256;
    const size_t wide = Stroke(round, {{0, 0}, {2560, 0}})[0].size();
    EXPECT_GT(wide, 10u);
    round.Width = 1 << 30;
    const size_t absurd = Stroke(round, {{0, 0}, {2560, 0}})[0].size();
    EXPECT_LT(absurd, 5000u);
}

// Filled under the non-zero rule, a closed square's two contours leave a frame of the line width.
TEST(Stroker, ClosedSquareFillsAFrame) {
    TKelvoVectorCanvas c;
    c.SetSize(32, 32, kvcrmCOLORINTENSITY);
    c.SetWinding(true);
    c.SetColor(0xFFFFFFFF);
    c.SetStyleMode(kvcsmLINE);
    c.SetLineWidth(512);
    c.SetLineJoinMode(kvcljmMITER);
    c.Rectangle(8 * 256, 8 * 256, 24 * 256, 24 * 256, std::array<int32_t, 6>{}.data(), std::array<int32_t, 6>{}.data());
    c.Render();
    auto alpha = [&](int x, int y) { return c.GetBuffer()[y * 32 + x] >> 24; };
    for (int i = 10; i < 22; ++i) {
        EXPECT_EQ(alpha(i, 7), 0xFEu) << i;  // inside the band above the top edge
        EXPECT_EQ(alpha(i, 8), 0xFEu) << i;  // and below it
        EXPECT_EQ(alpha(i, 6), 0u) << i;     // outside the band
        EXPECT_EQ(alpha(i, 16), 0u) << i;    // the hole
        EXPECT_EQ(alpha(23, i), 0xFEu) << i; // right edge
    }
}

// Generated outline points take value 0 from their x and values 1 to 5 from their y, between the input points
// around them. Along a diagonal whose values grow with x and y, every point's values follow its own position,
// whichever way the line runs and whatever the caps and joins add.
TEST(Stroker, GeneratedPointsInterpolateValuesBothWays) {
    const std::pair<int32_t, int32_t> a{0, 0}, b{1280, 1280}, d{2560, 2560};
    for (const auto join : {kvcljmMITER, kvcljmROUND})
        for (const bool forward : {true, false}) {
            TKelvoVectorCanvas c;
            c.SetSize(16, 16, kvcrmCOLORINTENSITY);
            c.SetHandleUDD(true);
            c.SetStyleMode(kvcsmLINE);
            c.SetLineCapMode(kvclcmSQUARE);
            c.SetLineJoinMode(join);
            c.SetLineWidth(512);
            c.BeginShape();
            const std::pair<int32_t, int32_t> points[] = {forward ? a : d, b, forward ? d : a};
            for (size_t i = 0; i < 3; ++i) {
                const auto [x, y] = points[i];
                const int32_t v = x * 100 / 2560, w = y * 100 / 2560;
                if (i == 0)
                    c.MoveTo(x, y, v, w, w, w, w, w);
                else
                    c.LineTo(x, y, v, w, w, w, w, w);
            }
            c.ClosePath();
            TKelvoVectorCanvasShape* shape = c.EndShape();
            ASSERT_GT(shape->Commands.Count, 6);
            for (int32_t i = 0; i < shape->Commands.Count; ++i) {
                const TKelvoVectorCanvasCommand& cmd = shape->Commands[i];
                const double v = std::clamp(cmd.x * 100.0 / 2560, 0.0, 100.0);
                const double w = std::clamp(cmd.y * 100.0 / 2560, 0.0, 100.0);
                ASSERT_NEAR(cmd.V[0], v, 1.0) << "point " << i << (forward ? " forward" : " backward");
                for (int k = 1; k < 6; ++k)
                    ASSERT_NEAR(cmd.V[k], w, 1.0) << "point " << i << (forward ? " forward" : " backward");
            }
            delete shape;
        }
}

// A dash pattern over a very long line costs per pattern character, not per 1/256 pixel, and a pattern far finer
// than the pixels is the line itself, stroked once.
TEST(Stroker, LongDashedLinesStayCheap) {
    TStrokeSettings dashed;
    dashed.Pattern = "x";
    const TOutline one = Stroke(dashed, {{0, 0}, {20000000, 0}});
    ASSERT_EQ(one.size(), 1u);
    int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    for (const auto& [x, y] : one[0]) {
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
    }
    EXPECT_EQ(std::make_pair(xMin, xMax), std::make_pair(0, 20000000));
    EXPECT_EQ(std::make_pair(yMin, yMax), std::make_pair(-128, 128));
    dashed.Pattern = "xx   ";
    dashed.Width = 512;
    dashed.Scale = 1 / 256.0f; // the whole line on the canvas, 39 pixels long: 2,000 periods
    const TOutline many = Stroke(dashed, {{0, 0}, {0, 256 * 5 * 2000}});
    EXPECT_EQ(many.size(), 1u);
}

// Dashed segments across the whole coordinate range draw on a canvas exactly what the same dashes draw when the
// segment starts and ends just outside the canvas, at a point a whole number of period pairs along it, so that
// the pattern keeps its phase. The short strokes are drawn while recording a shape, where every step is walked;
// the long ones would walk billions of steps (minutes), yet take milliseconds.
TEST(Stroker, DashesAcrossTheCoordinateRangeCostOnlyWhatReachesTheCanvas) {
    constexpr int32_t w = 64, h = 48;
    constexpr int64_t kLow = int64_t(INT32_MIN) + 4096, kHigh = int64_t(INT32_MAX) - 4095;
    const struct {
        const char* name;
        std::string pattern;
        int32_t step;
        TKelvoVectorCanvasLineCapMode cap;
        int64_t ax, ay, bx, by;       // the long segment
        int64_t dx, dy;               // one period pair along it
        int64_t shortStart, shortEnd; // period pairs from A to the short segment's ends
    } cases[] = {
        // The long segments keep 4096 units inside the coordinate range: outline points beyond it would wrap.
        {"solid, horizontal", "x", 256, kvclcmBUTT, kLow, 20 * 256 + 77, kHigh, 20 * 256 + 77, 512, 0,
         (int64_t(1) << 22) - 48, (int64_t(1) << 22) + 112},
        // Every gap spans a pixel or more: shorter ones are bridged on a canvas, but not in a recording.
        {"dashes, diagonal", "xx  ", 128, kvclcmSQUARE, kLow, kLow, kHigh, kHigh, 1024, 1024, (int64_t(1) << 21) - 24,
         (int64_t(1) << 21) + 56},
        {"dashes, up and left at a slope of 1/2", "x  xx ", 200, kvclcmROUND, kHigh, (int64_t(1) << 30) + 3000, kLow,
         (int64_t(1) << 30) + 3000 - (kHigh - kLow) / 2, -2400, -1200, 894782 - 15, 894782 + 30},
        // Single-point dashes: each joins the next, so only jumps of period pairs keep the pairing.
        {"one-step dots, vertical", "x" + std::string(299, ' '), 1, kvclcmBUTT, 30 * 256 + 5, -(1 << 24), 30 * 256 + 5,
         1 << 24, 0, 600, 27962 - 7, 27962 + 30},
    };
    for (const auto& t : cases) {
        auto draw = [&](TKelvoVectorCanvas& C, int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
            C.SetSize(w, h, kvcrmCOLORINTENSITY);
            C.SetWinding(true);
            C.SetColor(0xFFFFFFFF);
            C.SetStyleMode(kvcsmLINE);
            C.SetLineCapMode(t.cap);
            C.SetLineJoinMode(kvcljmMITER);
            C.SetLineWidth(3 * 256 + 77);
            C.LinePattern = t.pattern;
            C.LinePatternStep = t.step;
            C.MoveTo(int32_t(X0), int32_t(Y0));
            C.LineTo(int32_t(X1), int32_t(Y1));
        };
        TKelvoVectorCanvas full, near;
        draw(full, t.ax, t.ay, t.bx, t.by);
        full.Render();
        near.BeginShape();
        draw(near, t.ax + t.shortStart * t.dx, t.ay + t.shortStart * t.dy, t.ax + t.shortEnd * t.dx,
             t.ay + t.shortEnd * t.dy);
        near.Render();
        delete near.EndShape();
        const std::vector<uint32_t> a(full.GetBuffer(), full.GetBuffer() + w * h);
        const std::vector<uint32_t> b(near.GetBuffer(), near.GetBuffer() + w * h);
        EXPECT_GT(std::count(b.begin(), b.end(), 0u), w * h / 10) << t.name;
        EXPECT_LT(std::count(b.begin(), b.end(), 0u), w * h) << t.name;
        ASSERT_EQ(a == b, true) << t.name << ": " << std::count(a.begin(), a.end(), 0u) << " blank pixels against "
                                << std::count(b.begin(), b.end(), 0u);
    }
}

// Points 2^32 units apart: the segment's length and its direction both come from the 64-bit difference, so a
// 1-pixel stroke inks what the band of the half width around it inks when filled as a polygon, with or without a
// (solid) pattern. The band's corners are worked out here from the same rules: length rounded to nearest,
// direction (difference x width) / (2 x length) truncated.
TEST(Stroker, SegmentsLongerThan2To31InkTheirBand) {
    constexpr int32_t w = 64, h = 64, width = 256;
    // Across the canvas's top left corner, from (32, 0) to (0, 32) pixels.
    const int64_t ax = 2147483000, ay = -2147483000, bx = -2147483000 + 16384, by = 2147483000;
    const long double fx = (bx - ax) / 256.0L, fy = (by - ay) / 256.0L;
    const int64_t length = int64_t(std::nearbyint(std::sqrt(fx * fx + fy * fy) * 256));
    const int64_t dx = (bx - ax) * width / (2 * length), dy = (by - ay) * width / (2 * length);
    auto setUp = [&](TKelvoVectorCanvas& C) {
        C.SetSize(w, h, kvcrmCOLORINTENSITY);
        C.SetWinding(true);
        C.SetColor(0xFFFFFFFF);
    };
    TKelvoVectorCanvas band;
    setUp(band);
    band.MoveTo(int32_t(ax - dy), int32_t(ay + dx));
    band.LineTo(int32_t(ax + dy), int32_t(ay - dx));
    band.LineTo(int32_t(bx + dy), int32_t(by - dx));
    band.LineTo(int32_t(bx - dy), int32_t(by + dx));
    band.ClosePath();
    band.Render();
    const std::vector<uint32_t> want(band.GetBuffer(), band.GetBuffer() + w * h);
    const auto inked = std::count_if(want.begin(), want.end(), [](uint32_t p) { return p != 0; });
    ASSERT_GT(inked, 40);
    ASSERT_LT(inked, 120);
    for (const char* pattern : {"", "x"}) {
        TKelvoVectorCanvas c;
        setUp(c);
        c.SetStyleMode(kvcsmLINE);
        c.SetLineWidth(width);
        c.LinePattern = pattern;
        c.MoveTo(int32_t(ax), int32_t(ay));
        c.LineTo(int32_t(bx), int32_t(by));
        c.Render();
        // The dash walk's points lie on the segment only to within its rounding, which may move an edge pixel's
        // coverage by a level or two; the same pixels are inked.
        int32_t worst = 0;
        for (int32_t i = 0; i < w * h; ++i) {
            const uint32_t g = c.GetBuffer()[i];
            EXPECT_EQ(g != 0, want[size_t(i)] != 0) << "pattern \"" << pattern << "\", pixel " << i;
            worst = std::max(worst, std::abs(int32_t(g >> 24) - int32_t(want[size_t(i)] >> 24)));
        }
        EXPECT_LE(worst, *pattern ? 2 : 0) << "pattern \"" << pattern << "\"";
    }
}

// The polygon of Points (user units), mapped through M in long double, cut to C's canvas grown by two pixels (the
// truncating division folds the pixel beyond the left and top sides into the canvas's first column and row, so a
// polygon cut at those sides would ink them otherwise) and filled into C as a subpath of its own.
using TUserPoint = std::pair<long double, long double>;
void FillMapped(TKelvoVectorCanvas& C, const std::vector<TUserPoint>& Points, const TKelvoVectorCanvasMatrix& M) {
    std::vector<TUserPoint> quad;
    for (const auto& [x, y] : Points)
        quad.emplace_back(x * M.m0 + y * M.m2 + M.m4, x * M.m1 + y * M.m3 + M.m5);
    for (int side = 0; side < 4; ++side) {
        const bool vertical = side < 2, upper = side & 1;
        const long double bound = upper ? (vertical ? C.GetRowWidth() : C.GetHeight()) * 256.0L + 512 : -512;
        auto along = [&](const TUserPoint& p) { return vertical ? p.first : p.second; };
        auto inside = [&](const TUserPoint& p) { return upper ? along(p) <= bound : along(p) >= bound; };
        std::vector<TUserPoint> cut;
        for (size_t k = 0; k < quad.size(); ++k) {
            const TUserPoint &s = quad[(k + quad.size() - 1) % quad.size()], &e = quad[k];
            const long double f = (bound - along(s)) / (along(e) - along(s));
            const TUserPoint x{s.first + (e.first - s.first) * f, s.second + (e.second - s.second) * f};
            if (inside(s) != inside(e))
                cut.push_back(x);
            if (inside(e))
                cut.push_back(e);
        }
        quad = cut;
    }
    for (size_t k = 0; k < quad.size(); ++k)
        if (k == 0)
            C.MoveTo(int32_t(std::lround(quad[k].first)), int32_t(std::lround(quad[k].second)));
        else
            C.LineTo(int32_t(std::lround(quad[k].first)), int32_t(std::lround(quad[k].second)));
}

// The corners of the band of half width Width / 2 around the segment A-B (butt ends, user units).
std::vector<TUserPoint> BandCorners(long double AX, long double AY, long double BX, long double BY, long double Width) {
    const long double r = Width / 2.0L / std::hypot(BX - AX, BY - AY);
    const long double nx = (BY - AY) * r, ny = (AX - BX) * r;
    return {{AX + nx, AY + ny}, {BX + nx, BY + ny}, {BX - nx, BY - ny}, {AX - nx, AY - ny}};
}

// The band through FillMapped.
void FillBand(TKelvoVectorCanvas& C, long double AX, long double AY, long double BX, long double BY, long double Width,
              const TKelvoVectorCanvasMatrix& M) {
    FillMapped(C, BandCorners(AX, AY, BX, BY, Width), M);
}

// Strokes whose outlines reach beyond the coordinate range where they start or turn, yet cross the canvas: what
// they ink on it is the band of the half width around their segments, worked out here exactly (FillBand).
TEST(Stroker, OutlinesBeyondTheCoordinateRangeInkTheirBandOnTheCanvas) {
    constexpr int32_t w = 64, h = 64;
    constexpr int64_t kMax = INT32_MAX;
    using TPath = std::vector<std::pair<int64_t, int64_t>>;
    const TKelvoVectorCanvasMatrix identity;
    const struct {
        const char* name;
        TPath path;
        int32_t width;
        TKelvoVectorCanvasLineCapMode cap;
        TKelvoVectorCanvasMatrix matrix;
    } cases[] = {
        // Across the canvas's top left corner: the offset corners at both ends lie beyond the range.
        {"corner, butt", {{kMax, -kMax}, {-kMax, kMax}}, 256, kvclcmBUTT, identity},
        {"corner, square", {{kMax, -kMax}, {-kMax, kMax}}, 256, kvclcmSQUARE, identity},
        {"corner, round", {{kMax, -kMax}, {-kMax, kMax}}, 256, kvclcmROUND, identity},
        {"through the middle, up", {{-kMax + 16384, kMax}, {kMax, -kMax + 16384}}, 3 * 256 + 77, kvclcmROUND, identity},
        {"turned and moved by the matrix",
         {{kMax, -kMax}, {-kMax, kMax}},
         5 * 256 + 33,
         kvclcmSQUARE,
         {0.75f, 0.5f, -0.5f, 0.75f, 9000.5f, 3000.25f}},
        // Out to the range's end and back, the miter beyond it, both ends on the canvas.
        {"hairpin", {{6000, 5000}, {kMax, 9000}, {7000, 15000}}, 2 * 256, kvclcmBUTT, identity},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        c.SetSize(w, h, kvcrmCOLORINTENSITY);
        c.SetWinding(true);
        c.SetColor(0xFFFFFFFF);
        c.Matrix = t.matrix;
        c.SetStyleMode(kvcsmLINE);
        c.SetLineCapMode(t.cap);
        c.SetLineJoinMode(kvcljmMITER);
        c.SetLineWidth(t.width);
        for (size_t i = 0; i < t.path.size(); ++i)
            if (i == 0)
                c.MoveTo(int32_t(t.path[i].first), int32_t(t.path[i].second));
            else
                c.LineTo(int32_t(t.path[i].first), int32_t(t.path[i].second));
        c.Render();

        TKelvoVectorCanvas band;
        band.SetSize(w, h, kvcrmCOLORINTENSITY);
        band.SetWinding(true);
        band.SetColor(0xFFFFFFFF);
        for (size_t i = 1; i < t.path.size(); ++i)
            FillBand(band, t.path[i - 1].first, t.path[i - 1].second, t.path[i].first, t.path[i].second, t.width,
                     t.matrix);
        band.Render();

        int32_t worst = 0, inked = 0;
        for (int32_t i = 0; i < w * h; ++i) {
            const int32_t got = int32_t(c.GetBuffer()[i] >> 24), want = int32_t(band.GetBuffer()[i] >> 24);
            worst = std::max(worst, std::abs(got - want));
            inked += want != 0;
        }
        EXPECT_GT(inked, 0) << t.name;
        EXPECT_LE(worst, 3) << t.name;
    }
}

// A right-angle turn on the canvas between two segments longer than 2^31.5 units: their offset points lie far
// closer together than either length, so JAG and ROUND inner joins take the miter, as for any long segments,
// although the lengths square beyond 64 bits. Under the even-odd rule the notch that a jag or an arc cuts into
// the inner corner shows.
TEST(Stroker, InnerJoinsOfSegmentsBeyond2To31Point5InkAsMiter) {
    constexpr int32_t w = 64, h = 64;
    auto draw = [](TKelvoVectorCanvasLineInnerJoinMode Inner) {
        TKelvoVectorCanvas c;
        c.SetSize(w, h, kvcrmCOLORINTENSITY);
        c.SetColor(0xFFFFFFFF);
        c.SetStyleMode(kvcsmLINE);
        c.SetLineWidth(9 * 256 + 40);
        c.SetLineJoinMode(kvcljmMITER);
        c.SetLineInnerJoinMode(Inner);
        // Lengths of 3037016294 and 3037004527 units on both sides of the vertex at (32.5, 54.75) pixels.
        c.MoveTo(INT32_MIN, INT32_MIN);
        c.LineTo(8320, 14016);
        c.LineTo(INT32_MAX, INT32_MIN);
        c.Render();
        return std::vector<uint32_t>(c.GetBuffer(), c.GetBuffer() + w * h);
    };
    const std::vector<uint32_t> miter = draw(kvclijmMITER);
    EXPECT_LT(std::count(miter.begin(), miter.end(), 0u), w * h - 500);
    for (const auto inner : {kvclijmJAG, kvclijmROUND}) {
        const std::vector<uint32_t> got = draw(inner);
        EXPECT_EQ(got == miter, true) << "inner join mode " << int(inner);
    }
}

// A turn onto a segment shorter than the half width: a 40-pixel butt line from (20, 60) to (120, 60) and down to
// (120, 70). BEVEL and MITER inner joins join the offset points straight across and cut a notch into the first
// segment's band, whatever the outer join; JAG and ROUND go through the vertex and keep it (non-zero rule).
TEST(Stroker, InnerJoinsOntoAShortSegmentNotchOrKeepTheBand) {
    const struct {
        TKelvoVectorCanvasLineInnerJoinMode Inner;
        uint32_t Alpha; // of pixel (118, 74), inside the first segment's band
    } cases[] = {{kvclijmBEVEL, 0}, {kvclijmMITER, 0}, {kvclijmJAG, 254}, {kvclijmROUND, 254}};
    for (const auto& t : cases)
        for (const auto outer : {kvcljmBEVEL, kvcljmROUND, kvcljmMITER, kvcljmMITERREVERT, kvcljmMITERROUND}) {
            TKelvoVectorCanvas c;
            c.SetSize(200, 120, kvcrmCOLORINTENSITY);
            std::fill(c.GetBuffer(), c.GetBuffer() + 200 * 120, 0u);
            c.SetWinding(true);
            c.SetColor(0xFFFFFFFF);
            c.SetStyleMode(kvcsmLINE);
            c.SetLineWidth(40 * 256);
            c.SetLineJoinMode(outer);
            c.SetLineInnerJoinMode(t.Inner);
            c.MoveTo(20 * 256, 60 * 256);
            c.LineTo(120 * 256, 60 * 256);
            c.LineTo(120 * 256, 70 * 256);
            c.Render();
            EXPECT_EQ(c.GetBuffer()[74 * 200 + 118] >> 24, t.Alpha)
                << "inner join " << int(t.Inner) << ", outer join " << int(outer);
            EXPECT_EQ(c.GetBuffer()[74 * 200 + 60] >> 24, 254u) << "the band away from the turn";
        }
}

// An inner join between a segment across the whole coordinate range and one back to the canvas: its width test
// squares the difference of the two directions. Every inked pixel lies within the half width (and the pixel's
// reach) of one of the two segments.
TEST(Stroker, JoinOfAFarSegmentInksOnlyNearItsSegments) {
    constexpr int32_t w = 64, h = 64, width = 21411;
    const long double p[3][2] = {{-2147482739, -2147482241}, {2147482633, 2147482186}, {7644, 0}};
    TKelvoVectorCanvas c;
    c.SetSize(w, h, kvcrmCOLORINTENSITY);
    c.SetColor(0xFFFFFFFF);
    c.SetStyleMode(kvcsmLINE);
    c.SetLineWidth(width);
    c.MoveTo(int32_t(p[0][0]), int32_t(p[0][1]));
    c.LineTo(int32_t(p[1][0]), int32_t(p[1][1]));
    c.LineTo(int32_t(p[2][0]), int32_t(p[2][1]));
    c.Render();
    // Distance from (X, Y) to the segment S-E, all in 1/256 pixel.
    auto distance = [](long double X, long double Y, const long double* S, const long double* E) {
        const long double ex = E[0] - S[0], ey = E[1] - S[1];
        const long double t = std::clamp(((X - S[0]) * ex + (Y - S[1]) * ey) / (ex * ex + ey * ey), 0.0L, 1.0L);
        return std::hypot(X - S[0] - t * ex, Y - S[1] - t * ey);
    };
    int32_t inked = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (c.GetBuffer()[y * w + x] == 0)
                continue;
            ++inked;
            const long double cx = x * 256 + 128, cy = y * 256 + 128;
            EXPECT_LE(std::min(distance(cx, cy, p[0], p[1]), distance(cx, cy, p[1], p[2])), width / 2 + 256)
                << x << ", " << y;
        }
    EXPECT_GT(inked, 0);
}

uint64_t Ink(const TKelvoVectorCanvas& C) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < C.GetWidth() * C.GetHeight(); ++i)
        sum += C.GetBuffer()[i] >> 24;
    return sum;
}

// Lines across the whole coordinate range, 2^29 units wide, under matrices that shrink them onto a 200-pixel
// canvas: their outlines reach beyond the range in user units, and a cut there would fall on the canvas, so they
// are cut on the canvas's side of the matrix and ink the band of their device extent, filled here as a polygon,
// whatever row the matrix brings them to. Beside the shrinking matrices, one that magnifies a stroke within the range
// beyond the 32-bit device range.
TEST(Stroker, FarLinesInkTheirBandWhateverTheMatrix) {
    constexpr int32_t w = 200, h = 200;
    constexpr long double kMax = INT32_MAX, kWide = 1 << 29, kPi = 3.141592653589793238462643383279502884L;
    auto shrink = [](double Scale, double Angle, long double X, long double Y, double SY = 0) {
        // Turned by Angle (radians), scaled, and (X, Y) in user units brought to the canvas's centre.
        SY = SY == 0 ? Scale : SY;
        const double c = std::cos(Angle), s = std::sin(Angle);
        TKelvoVectorCanvasMatrix m{float(Scale * c), float(SY * s), float(-Scale * s), float(SY * c), 0, 0};
        m.m4 = float(100 * 256 - (X * m.m0 + Y * m.m2));
        m.m5 = float(100 * 256 - (X * m.m1 + Y * m.m3));
        return m;
    };
    const struct {
        const char* name;
        long double ax, ay, bx, by, width;
        TKelvoVectorCanvasMatrix matrix;
        TKelvoVectorCanvasLineCapMode cap = kvclcmBUTT;
        bool filled = false; // the band filled as a polygon under the matrix, not stroked
    } cases[] = {
        {"centre at y = 0", -kMax, 0, kMax, 0, kWide, shrink(1e-5f, 0, 0, 0)},
        {"centre at y = 2e9", -kMax, 2e9L, kMax, 2e9L, kWide, shrink(1e-5f, 0, 0, 2e9L)},
        {"centre at y = 2^31 - 1 - 2^26", -kMax, kMax - (1 << 26), kMax, kMax - (1 << 26), kWide,
         shrink(1e-5f, 0, 0, kMax - (1 << 26))},
        {"vertical, at x = -2e9", -2e9L, kMax, -2e9L, -kMax, kWide, shrink(1e-5f, 0, -2e9L, 0)},
        {"turned by 0.5", -kMax, 2e9L, kMax, 2e9L, kWide, shrink(1e-5f, 0.5f, 0, 2e9L)},
        {"x by 1e-5, y by 1e-4", -kMax, 2e9L, kMax, 2e9L, 1 << 26, shrink(1e-5f, 0, 0, 2e9L, 1e-4f)},
        // The far end brought to the canvas's centre: its butt end shows.
        {"far end on the canvas", 0, 2e9L, kMax, 2e9L, kWide, shrink(1e-5f, 0, kMax, 2e9L)},
        {"far end on the canvas, turned", 0, 2e9L, kMax, 2e9L, kWide, shrink(1e-5f, 2.0f, kMax, 2e9L)},
        {"magnified beyond the device range", -kMax, 0, kMax, 25600, 7 * 256, shrink(3, 0.3f, 0, 12800)},
        {"filled, magnified beyond the device range", -kMax + 4096, 0, kMax - 4096, 25600, 7 * 256,
         shrink(3, 0.3f, 0, 12800), kvclcmBUTT, true},
        // A round cap around an end near the range's end, its arc reaching beyond the range, brought to the canvas.
        {"round end on the canvas", -kMax, 2e9L, kMax - 1000, 2e9L, kWide, shrink(1e-5f, 0, kMax, 2e9L), kvclcmROUND},
        {"round end on the canvas, turned", 1e9L, -kMax, kMax - 1000, kMax - 5000, kWide,
         shrink(1e-5f, 1.0f, kMax - 1000, kMax - 5000), kvclcmROUND},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c, band;
        for (TKelvoVectorCanvas* canvas : {&c, &band}) {
            canvas->SetSize(w, h, kvcrmCOLORINTENSITY);
            canvas->SetWinding(true);
            canvas->SetColor(0xFFFFFFFF);
        }
        FillBand(band, t.ax, t.ay, t.bx, t.by, t.width, t.matrix);
        c.Matrix = t.matrix;
        if (t.filled) {
            bool first = true;
            for (const auto& [x, y] : BandCorners(t.ax, t.ay, t.bx, t.by, t.width)) {
                if (first)
                    c.MoveTo(int32_t(std::lround(x)), int32_t(std::lround(y)));
                else
                    c.LineTo(int32_t(std::lround(x)), int32_t(std::lround(y)));
                first = false;
            }
        } else {
            c.SetStyleMode(kvcsmLINE);
            c.SetLineCapMode(t.cap);
            c.SetLineWidth(int32_t(t.width));
            c.MoveTo(int32_t(t.ax), int32_t(t.ay));
            c.LineTo(int32_t(t.bx), int32_t(t.by));
        }
        c.Render();
        if (t.cap == kvclcmROUND)
            for (const auto& [x, y] : {TUserPoint{t.ax, t.ay}, {t.bx, t.by}}) {
                std::vector<TUserPoint> disc;
                for (int k = 0; k < 1024; ++k)
                    disc.emplace_back(x + t.width / 2 * std::cos(k * kPi / 512),
                                      y + t.width / 2 * std::sin(k * kPi / 512));
                FillMapped(band, disc, t.matrix);
            }
        band.Render();
        const double got = double(Ink(c)), want = double(Ink(band));
        EXPECT_GT(want, 255 * 1000) << t.name;
        EXPECT_NEAR(got / want, 1, 0.01) << t.name << ": " << got << " against the band's " << want;
    }
}

// A stroke across the whole range, values 0 at its start and 1000 at its end, whose outline reaches beyond the range
// and is cut 256 pixels beyond the canvas's sides: the cut points take the values interpolated along the outline's
// lines, so the row through the middle of the stroke carries the value of each column's place along the stroke.
TEST(Stroker, FarOutlineCutPointsTakeInterpolatedValues) {
    constexpr long double kMax = INT32_MAX, kY = kMax - (1 << 24);
    TKelvoVectorCanvas c;
    c.SetSize(200, 200, kvcrmCOLORINTENSITY);
    c.SetHandleUDD(true);
    c.ClearUDDBuffer = true;
    c.Matrix = {1e-4f, 0, 0, 1e-4f, 100 * 256, float(100 * 256 - kY * 1e-4L)};
    c.SetStyleMode(kvcsmLINE);
    c.SetLineWidth(1 << 26);
    c.MoveTo(-INT32_MAX, int32_t(kY), 0, 0, 0, 0, 0, 0);
    c.LineTo(INT32_MAX, int32_t(kY), 1000, 0, 0, 0, 0, 0);
    c.Render();
    for (int32_t x = 0; x < 200; x += 11) {
        const long double ux = ((x + 0.5L) * 256 - c.Matrix.m4) / c.Matrix.m0;
        EXPECT_NEAR(c.GetUDDEntry(x, 100)[1], double(1000 * (ux + kMax) / (2 * kMax)), 2) << "column " << x;
    }
}

// Dashes are stroked each on its own, whatever the cap and width, and ink what the dashes cut by a reference walk
// ink: pattern character i covers the units i step .. (i + 1) step - 1 from the line's start, and each run of dash
// characters is one dash, stroked here as a line of its own. Bridging the gaps would ink a butt-capped line of
// half-pixel dashes twice over. A pattern finer than the pixels (step 64) is walked at a period of a pixel; where
// its caps overlap, the reference counts the overlap once per dash along the line's sides, and is no measure.
TEST(Stroker, FineDashesInkWhatTheirOwnDashesInk) {
    constexpr int32_t w = 128, h = 24, x0 = 8 * 256 + 40, x1 = 120 * 256 + 3, y = 12 * 256 + 77;
    for (const std::string pattern : {"x ", "x  "})
        for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmROUND, kvclcmSQUARE})
            for (const int32_t width : {96, 512})
                for (const int32_t step : {64, 128, 192}) {
                    if (step * int32_t(pattern.size()) < 256 && cap != kvclcmBUTT)
                        continue;
                    auto setUp = [&](TKelvoVectorCanvas& C) {
                        C.SetSize(w, h, kvcrmCOLORINTENSITY);
                        C.SetWinding(true);
                        C.SetColor(0xFFFFFFFF);
                        C.SetStyleMode(kvcsmLINE);
                        C.SetLineCapMode(cap);
                        C.SetLineWidth(width);
                    };
                    TKelvoVectorCanvas walked, reference;
                    setUp(walked);
                    walked.LinePattern = pattern;
                    walked.LinePatternStep = step;
                    walked.MoveTo(x0, y);
                    walked.LineTo(x1, y);
                    walked.Render();
                    setUp(reference);
                    const int32_t n = int32_t(pattern.size());
                    for (int32_t i = 0; x0 + i * step <= x1; ++i) {
                        const bool dash = pattern[size_t(i % n)] != ' ';
                        const bool starts = dash && (i == 0 || pattern[size_t((i - 1) % n)] == ' ');
                        if (!starts)
                            continue;
                        int32_t end = i;
                        while (pattern[size_t((end + 1) % n)] != ' ' && x0 + (end + 1) * step <= x1)
                            ++end;
                        reference.MoveTo(x0 + i * step, y);
                        reference.LineTo(std::min(x0 + (end + 1) * step - 1, x1), y);
                    }
                    reference.Render();
                    const uint64_t want = Ink(reference);
                    ASSERT_GT(want, 0u);
                    EXPECT_NEAR(double(Ink(walked)), double(want), 0.05 * double(want))
                        << "pattern \"" << pattern << "\", cap " << int(cap) << ", width " << width << ", step "
                        << step;
                }
}

// A dashed polyline recorded into a shape and drawn gives the pixels of the same polyline rendered directly: under
// the matrix it was recorded with (its rasterisation reused) and under another one (dashed again), with a segment
// that comes from far beyond the canvas and fills recorded around it.
TEST(Stroker, RecordedDashesDrawAsTheDirectRender) {
    constexpr int32_t w = 96, h = 64;
    TKelvoVectorCanvasMatrix turned;
    MatrixRotate(turned, 0.3f);
    turned.m4 = 20 * 256;
    const TKelvoVectorCanvasMatrix matrices[] = {TKelvoVectorCanvasMatrix(), turned};
    for (const std::string pattern : {"x ", "xx  x   "})
        for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmROUND, kvclcmSQUARE}) {
            auto path = [&](TKelvoVectorCanvas& C) {
                C.SetStyleMode(kvcsmFILL);
                C.Rectangle(256, 256, 30 * 256, 9 * 256, std::array<int32_t, 6>{}.data(),
                            std::array<int32_t, 6>{}.data());
                C.SetStyleMode(kvcsmLINE);
                C.SetLineCapMode(cap);
                C.SetLineJoinMode(kvcljmMITER);
                C.SetLineWidth(3 * 256 + 40);
                C.LinePattern = pattern;
                C.LinePatternStep = 100;
                C.MoveTo(-2000000000, 1999990000);
                C.LineTo(40 * 256 + 17, 30 * 256 + 5);
                C.LineTo(90 * 256, 34 * 256);
                C.LineTo(60 * 256 + 100, 60 * 256);
                C.ClosePath();
                C.SetStyleMode(kvcsmFILL);
                C.Rectangle(70 * 256, 2 * 256, 94 * 256, 20 * 256, std::array<int32_t, 6>{}.data(),
                            std::array<int32_t, 6>{}.data());
            };
            auto setUp = [&](TKelvoVectorCanvas& C) {
                C.SetSize(w, h, kvcrmCOLORINTENSITY);
                C.SetColor(0xFFFFFFFF);
            };
            TKelvoVectorCanvas recorder;
            setUp(recorder);
            recorder.BeginShape();
            path(recorder);
            TKelvoVectorCanvasShape* shape = recorder.EndShape();
            for (const TKelvoVectorCanvasMatrix& m : matrices) {
                TKelvoVectorCanvas direct;
                setUp(direct);
                direct.Matrix = m;
                path(direct);
                direct.Render();
                std::fill(recorder.GetBuffer(), recorder.GetBuffer() + w * h, 0u);
                recorder.Matrix = m;
                recorder.DrawShape(shape);
                const std::vector<uint32_t> a(direct.GetBuffer(), direct.GetBuffer() + w * h);
                const std::vector<uint32_t> b(recorder.GetBuffer(), recorder.GetBuffer() + w * h);
                EXPECT_GT(Ink(direct), 255u * 200);
                EXPECT_TRUE(a == b) << "pattern \"" << pattern << "\", cap " << int(cap) << ", matrix m0 " << m.m0
                                    << ": ink " << Ink(direct) << " against " << Ink(recorder);
            }
            delete shape;
        }
}

// A dash running on across pattern characters and round corners ("xxx": one dash for the whole polyline, its
// vertices not among its points) keeps the point where each character ends: the walk may drop those between the
// first and the last on a segment, which lie on it, but not the first one on each later segment, where the dash
// turns the corner. Worked out here as a polyline through every character's end, stroked without a pattern: the
// dropped points move edge pixels by a few levels at most.
TEST(Stroker, DashAcrossCharactersKeepsItsCorners) {
    constexpr int32_t w = 128, h = 100, step = 200;
    const std::vector<std::pair<int64_t, int64_t>> path = {{10 * 256, 10 * 256},
                                                           {100 * 256 + 30, 20 * 256},
                                                           {40 * 256, 60 * 256 + 7},
                                                           {110 * 256, 70 * 256},
                                                           {20 * 256, 90 * 256}};
    // The walk visits every unit along each segment's major axis, its first point included, and a character ends at
    // every step-th point visited; the minor axis follows by k minor / major rounded half up.
    std::vector<std::pair<int64_t, int64_t>> dash = {path[0]};
    int64_t visited = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        const auto [ax, ay] = path[i - 1];
        const auto [bx, by] = path[i];
        const bool xMajor = std::llabs(bx - ax) >= std::llabs(by - ay);
        const int64_t major = xMajor ? std::llabs(bx - ax) : std::llabs(by - ay);
        const int64_t minor = xMajor ? std::llabs(by - ay) : std::llabs(bx - ax);
        for (int64_t k = 0; k <= major; ++k)
            if (++visited % step == 0) {
                const int64_t along = k, across = (2 * k * minor + major) / (2 * major);
                const int64_t x = xMajor ? ax + (bx > ax ? along : -along) : ax + (bx > ax ? across : -across);
                const int64_t y = xMajor ? ay + (by > ay ? across : -across) : ay + (by > ay ? along : -along);
                dash.emplace_back(x, y);
            }
    }
    dash.push_back(path.back());
    auto render = [&](TKelvoVectorCanvas& C, const std::vector<std::pair<int64_t, int64_t>>& Points,
                      const std::string& Pattern) {
        C.SetSize(w, h, kvcrmCOLORINTENSITY);
        C.SetWinding(true);
        C.SetColor(0xFFFFFFFF);
        C.SetStyleMode(kvcsmLINE);
        C.SetLineJoinMode(kvcljmMITER);
        C.SetLineWidth(3 * 256);
        C.LinePattern = Pattern;
        C.LinePatternStep = step;
        C.MoveTo(int32_t(Points[0].first), int32_t(Points[0].second));
        for (size_t i = 1; i < Points.size(); ++i)
            C.LineTo(int32_t(Points[i].first), int32_t(Points[i].second));
        C.Render();
    };
    TKelvoVectorCanvas walked, reference;
    render(walked, path, "xxx");
    render(reference, dash, "");
    int32_t worst = 0, changed = 0;
    for (int32_t i = 0; i < w * h; ++i) {
        const int32_t d = std::abs(int32_t(walked.GetBuffer()[i] >> 24) - int32_t(reference.GetBuffer()[i] >> 24));
        worst = std::max(worst, d);
        changed += d != 0;
    }
    EXPECT_GT(Ink(reference), 255u * 600);
    EXPECT_LE(worst, 16) << changed << " pixels differ";
}

// The hostile input of the stroke corpus ("far fine-dashed stroke"), recorded: a pattern finer than the pixels
// ("   x " at step 20: a 0.08-pixel dash every 0.39 pixel) under a 121-pixel round-capped stroke, from a point near
// (2, -1.9) * 10^9 across the canvas to the far side, rendered after each further point (so that only the first
// segment is stroked). The recording keeps the polyline, not its dashes (some 5.6 * 10^7 of them, with caps of 60
// lines each), and strokes only the dashes within the stroke's reach of the canvas, as the direct render does:
// counted as the value lines the render holds, one per outline line. The draft mode walks the fine pattern at a
// period of about a pixel.
TEST(Stroker, RecordedFarFineDashesCostWhatTheirInputCosts) {
    auto draw = [](TKelvoVectorCanvas& C, int32_t* Lines) {
        C.SetSize(41, 31, kvcrmDRAFT);
        C.SetHandleUDD(true);
        C.SetColor(0xFFFFFFFF);
        C.SetStyleMode(kvcsmLINE);
        C.SetLineCapMode(kvclcmROUND);
        C.SetLineJoinMode(kvcljmMITERROUND);
        C.SetLineInnerJoinMode(kvclijmMITER);
        C.SetLineWidth(121 * 256);
        C.LinePattern = "   x ";
        C.LinePatternStep = 20;
        const int32_t ax = 2000000000, ay = -1900000000;
        C.MoveTo(ax, ay);
        for (int32_t i = 1; i <= 18; ++i) {
            const int32_t sign = i % 2 ? -1 : 1, wobble = (i * 7919) % 40000 - 20000;
            C.LineTo(sign * ax + wobble, sign * ay - wobble / 2);
            C.ClosePath();
            if (i == 1 && Lines)
                *Lines = C.GetCurrentShape()->UDDLines.Count;
            C.Render();
        }
    };
    int32_t directLines = 0;
    TKelvoVectorCanvas direct;
    draw(direct, &directLines);
    // About a dash a pixel within the stroke's reach of the canvas.
    EXPECT_GT(directLines, 500);
    EXPECT_LT(directLines, 40000);
    TKelvoVectorCanvas recorder;
    recorder.BeginShape();
    draw(recorder, nullptr);
    TKelvoVectorCanvasShape* shape = recorder.EndShape();
    EXPECT_EQ(shape->Commands.Count, 0);
    ASSERT_EQ(shape->DashedStrokes.size(), 1u);
    EXPECT_EQ(shape->DashedStrokes[0].Points.size(), 2u);
    EXPECT_EQ(shape->UDDLines.Count, directLines);
    // Drawn under another matrix, the recording is dashed again within the reach of the canvas.
    MatrixScale(recorder.Matrix, 0.5f, 0.5f);
    recorder.DrawShape(shape);
    EXPECT_GT(shape->UDDLines.Count, 500);
    EXPECT_LT(shape->UDDLines.Count, 40000);
    delete shape;
}

} // namespace

namespace {

// The title's colours: a stroke over fully filled pixels and over empty ones, with full coverage blending at 254.
TEST(Stroker, StrokeOverFillGivesTheTitleWords) {
    TKelvoVectorCanvas c;
    c.SetSize(16, 16, kvcrmCOLORINTENSITY);
    c.SetWinding(true);
    c.SetColor(0xFFEEDDAA);
    c.Rectangle(0, 0, 8 * 256, 16 * 256, std::array<int32_t, 6>{}.data(), std::array<int32_t, 6>{}.data());
    c.Render();
    EXPECT_EQ(c.GetBuffer()[4 * 16 + 4], 0xFEECDBA8u) << "fully filled";
    c.SetStyleMode(kvcsmLINE);
    c.SetLineWidth(4 * 256);
    c.SetColor(0xFF000000);
    c.MoveTo(0, 8 * 256);
    c.LineTo(16 * 256, 8 * 256);
    c.Render();
    EXPECT_EQ(c.GetBuffer()[8 * 16 + 4], 0xFF010101u) << "outline over the fill";
    EXPECT_EQ(c.GetBuffer()[8 * 16 + 12], 0xFE000000u) << "outline over empty pixels";
    EXPECT_EQ(c.GetBuffer()[2 * 16 + 12], 0u);
}

} // namespace

namespace {

// A stroke wholly beside the canvas is dropped before the stroker walks it; the plain rule (the rasteriser's
// shortcuts off) strokes and rasterises everything. Strokes found beside the canvas, each at the edge of a bound the
// drop keeps, and random ones of one to five segments, with and without dash patterns, every cap, join and inner
// join, both rules, under scales of 1/1000 to 1000 with rotation, shear and uneven axes, 1/16 to 4,096 pixels wide,
// starting near a side of the canvas, beyond it by up to a few widths, or on it, in every mode, some over a fill and
// some with per-vertex values, over a background, or recorded there and drawn moved onto the canvas: the same pixels
// and values. Dozens of the dashed ones are dropped whole.
struct TBesideStroke {
    std::string Pattern;
    int32_t Step = 256, Width = 256;
    TKelvoVectorCanvasLineCapMode Cap = kvclcmBUTT;
    TKelvoVectorCanvasLineJoinMode Join = kvcljmBEVEL;
    TKelvoVectorCanvasLineInnerJoinMode Inner = kvclijmBEVEL;
    TKelvoVectorCanvasRenderingMode Mode = kvcrmCOLORINTENSITY;
    TKelvoVectorCanvasMatrix Matrix{1, 0, 0, 1, 0, 0};
    bool Winding = true, Fill = false, Values = false, Recorded = false, FullWalk = false;
    float MoveX = 0, MoveY = 0; // of a recording before it is drawn
    uint32_t Background = 0x10203040;
    std::vector<uint32_t> Backdrop; // the canvas's pixels before the stroke, when not all Background
    std::vector<std::pair<int32_t, int32_t>> Path;
    std::vector<std::pair<int32_t, int32_t>> Under; // a polygon filled before the stroke, with values at its corners
};

// A stroke beside the canvas from its settings, the others as TBesideStroke has them.
TBesideStroke BesideStroke(const char* Pattern, int32_t Step, TKelvoVectorCanvasMatrix M, int32_t Width, int Cap,
                           int Join, int Inner, TKelvoVectorCanvasRenderingMode Mode, bool Winding, bool Fill,
                           bool Values, std::vector<std::pair<int32_t, int32_t>> Path) {
    TBesideStroke s;
    s.Pattern = Pattern;
    s.Step = Step;
    s.Matrix = M;
    s.Width = Width;
    s.Cap = TKelvoVectorCanvasLineCapMode(Cap);
    s.Join = TKelvoVectorCanvasLineJoinMode(Join);
    s.Inner = TKelvoVectorCanvasLineInnerJoinMode(Inner);
    s.Mode = Mode;
    s.Winding = Winding;
    s.Fill = Fill;
    s.Values = Values;
    s.Path = std::move(Path);
    return s;
}

// The path point that M takes to the device point (X, Y), in pixels, held within the path's range; Det is M's
// determinant, not zero.
std::pair<int32_t, int32_t> PathPointAt(const TKelvoVectorCanvasMatrix& M, double Det, double X, double Y) {
    X = X * 256 - M.m4;
    Y = Y * 256 - M.m5;
    return std::make_pair(int32_t(std::clamp((M.m3 * X - M.m2 * Y) / Det, -2.1e9, 2.1e9)),
                          int32_t(std::clamp((-M.m1 * X + M.m0 * Y) / Det, -2.1e9, 2.1e9)));
}

// A turn by Angle at Scale, the device's y stretched by Uneven, moved by (X, Y) pixels.
TKelvoVectorCanvasMatrix TurnedMatrix(double Scale, double Angle, double Uneven, double X, double Y) {
    return {float(Scale * std::cos(Angle)),
            float(Scale * Uneven * std::sin(Angle)),
            float(-Scale * std::sin(Angle)),
            float(Scale * Uneven * std::cos(Angle)),
            float(X * 256),
            float(Y * 256)};
}

// The least M stretches a length: its area over its Frobenius norm, which bounds the most.
double LeastStretch(const TKelvoVectorCanvasMatrix& M) {
    const double det = double(M.m0) * M.m3 - double(M.m1) * M.m2;
    return std::fabs(det) /
           std::sqrt(double(M.m0) * M.m0 + double(M.m1) * M.m1 + double(M.m2) * M.m2 + double(M.m3) * M.m3);
}

struct TBesideResult {
    std::vector<uint32_t> Pixels;
    std::vector<int32_t> Values;
    int64_t Dashes = 0, Points = 0, Cells = 0;
};

TBesideResult DrawBeside(const TBesideStroke& S, bool Shortcuts) {
    constexpr int32_t w = 40, h = 30;
    TKelvoVectorCanvas c;
    EXPECT_TRUE(c.SetSize(w, h, S.Mode));
    std::fill(c.GetBuffer(), c.GetBuffer() + w * h, S.Background);
    if (S.Backdrop.size() == size_t(w * h))
        std::copy(S.Backdrop.begin(), S.Backdrop.end(), c.GetBuffer());
    c.RasterShortcuts = Shortcuts;
    c.DashShortcuts = !S.FullWalk;
    c.SetWinding(S.Winding);
    c.SetColor(0xFFFFFFFF);
    c.SetHandleUDD(S.Values);
    c.ClearUDDBuffer = true;
    c.SetLineWidth(S.Width);
    c.SetLineCapMode(S.Cap);
    c.SetLineJoinMode(S.Join);
    c.SetLineInnerJoinMode(S.Inner);
    c.LinePattern = S.Pattern;
    c.LinePatternStep = S.Step;
    c.Matrix = S.Matrix;
    if (S.Recorded)
        c.BeginShape();
    for (size_t i = 0; i < S.Under.size(); ++i) {
        const int32_t v = 700 - int32_t(i) * 500;
        if (i == 0)
            c.MoveTo(S.Under[i].first, S.Under[i].second, v, -v);
        else
            c.LineTo(S.Under[i].first, S.Under[i].second, v, -v);
    }
    if (!S.Under.empty())
        c.ClosePath();
    if (S.Fill) {
        c.MoveTo(S.Path[0].first, S.Path[0].second, 100);
        c.LineTo(S.Path[1].first, S.Path[1].second, 900);
        c.LineTo(S.Path[1].first, S.Path[0].second, -300);
        c.ClosePath();
    }
    c.SetStyleMode(kvcsmLINE);
    for (size_t i = 0; i < S.Path.size(); ++i) {
        const int32_t v = int32_t(i) * 1000;
        if (i == 0)
            c.MoveTo(S.Path[i].first, S.Path[i].second, v);
        else
            c.LineTo(S.Path[i].first, S.Path[i].second, v);
    }
    c.Render();
    if (S.Recorded) {
        TKelvoVectorCanvasShape* shape = c.EndShape();
        c.Matrix.m4 += S.MoveX;
        c.Matrix.m5 += S.MoveY;
        c.DrawShape(shape);
        delete shape;
    }
    TBesideResult out;
    out.Pixels.assign(c.GetBuffer(), c.GetBuffer() + w * h);
    if (S.Values)
        for (int32_t r = 0; r < h; ++r)
            for (int32_t k = 0; k < c.GetRowWidth(); ++k)
                out.Values.insert(out.Values.end(), c.GetUDDEntry(k, r), c.GetUDDEntry(k, r) + 7);
    out.Dashes = c.GetStrokedDashCount();
    out.Points = c.GetOutlinePointCount();
    out.Cells = c.GetStoredCellCount();
    return out;
}

TEST(Stroker, StrokesBesideTheCanvasGiveThePixelsOfThePlainWalk) {
    constexpr int32_t w = 40, h = 30;
    const auto& stroke = BesideStroke;
    std::vector<TBesideStroke> strokes = {
        // A one-unit width magnified: a round cap's offset is a whole unit, twice the half width.
        stroke("", 256, {-2.75800176e-05f, 630.957275f, -630.957275f, -2.75800176e-05f, 19456, 1792}, 1, 2, 0, 0,
               kvcrmBGR, true, false, false, {{-4, 20}, {-4, 22}}),
        // Joins reaching 4 half widths (miter, falling back to a bevel).
        stroke("", 256, {1.58489323f, 0, 0, 1.58489323f, -768, 9984}, 3181, 2, 3, 1, kvcrmCOLORINTENSITY, false, true,
               false, {{6461, -12772}, {5394, -10033}, {5412, -10045}}),
        // An offset longer than the half width: a segment's integer length falls short of its true one.
        stroke("xx  ", 3382, {-69.6933517f, 62.068306f, -62.068306f, -69.6933517f, 8704, 2304}, 175, 0, 1, 2,
               kvcrmCOLORINTENSITY, false, false, false, {{-82, 125}, {-83, 124}}),
        // A square cap's corner.
        stroke("x ", 7984, {660.693359f, 0, 0, 660.693359f, -256, 13824}, 793, 1, 0, 3, kvcrmCOLORINTENSITY, true, true,
               false, {{13, 728}, {11, 728}, {11, 730}}),
        // Beside the canvas and across its top: the top row takes in the pixel above it.
        stroke("xx  ", 50, {10.3720961f, -34.9854393f, 6.07977247f, 59.6851845f, -5376, 11008}, 7, 0, 2, 0,
               kvcrmCOLORINTENSITY, true, true, false, {{403, 51}, {378, 59}, {381, 59}, {1108, -2995}}),
        stroke("", 256, {4.64798164f, 14.7742882f, -14.7742882f, 4.64798164f, -6144, 7680}, 5, 2, 1, 3,
               kvcrmCOLORINTENSITY, true, false, false, {{-70, -1154}, {-72, -1155}, {-164, -1185}, {-155, -1184}}),
        // A miter's limit, its fallback four offsets along the segment, and a matrix turning x into y.
        stroke("", 256, {6.45654249f, 0, 0, 6.45654249f, 7680, 1792}, -70690, 2, 2, 3, kvcrmCOLORINTENSITY, true, false,
               false, {{-79, -81976}, {893, -82013}, {1173, -81434}}),
        stroke("", 256, {13.3410616f, 116.729836f, -116.729836f, 13.3410616f, -9472, -2048}, 1812, 0, 2, 0, kvcrmBGR,
               false, false, false, {{-4494, -651}, {-4498, -1005}, {-4485, -992}, {-4486, -993}}),
        stroke("x ", 1281, {0.0363775045f, 0.0165240448f, -0.111716248f, 0.00538062723f, 15360, 2304}, 7700, 2, 1, 1,
               kvcrmCOLORINTENSITY, false, false, false, {{-70007, 119839}, {-63895, 121726}}),
        // Values: the value lines of a stroke beside the canvas reach onto it.
        stroke("", 256, {-0.39154768f, 1.65451467f, -5.11010313f, 0.350155652f, 13056, -4096}, 25, 1, 1, 1,
               kvcrmCOLORINTENSITY, false, false, true, {{6988, -120}, {9032, -989}}),
    };
    std::mt19937 rng(7);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"", "", "", "x ", " x", "xx  ", "xxx ", "x   ", "xx x  ", "xxxxxxxx "};
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR,
                                                     kvcrmDRAFT};
    while (strokes.size() < 3000) {
        TBesideStroke s;
        s.Pattern = patterns[rng() % 10];
        const double scale = std::pow(10.0, uniform(-3, 3)),
                     angle = rng() % 3 ? uniform(0, 6.3) : (rng() % 4) * 1.5707963;
        const double uneven = rng() % 3 ? 1 : std::pow(10.0, uniform(-1, 1)), shear = rng() % 4 ? 0 : uniform(-1, 1);
        s.Matrix = {float(scale * std::cos(angle)),
                    float(scale * uneven * std::sin(angle)),
                    float(scale * (shear * std::cos(angle) - std::sin(angle))),
                    float(scale * uneven * (std::cos(angle) + shear * std::sin(angle))),
                    float(uniform(-w, 2 * w) * 256),
                    float(uniform(-h, 2 * h) * 256)};
        const TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        if (std::fabs(det) < 1e-9)
            continue;
        const double pixels = std::pow(2.0, uniform(-4, 12));
        s.Width = int32_t(std::clamp(pixels * 256 / (scale * std::sqrt(std::max(uneven, 1 / uneven))), 1.0, 2e9));
        if (rng() % 8 == 0)
            s.Width = -s.Width;
        // Device points, in pixels, turned into path points.
        const auto pathPoint = [&](double X, double Y) { return PathPointAt(m, det, X, Y); };
        const double spread = pixels * double(1 + rng() % 4);
        const int side = int(rng() % 4);
        double x = side == 0 ? -uniform(0, spread) : side == 1 ? w + uniform(0, spread) : uniform(0, w);
        double y = side == 2 ? -uniform(0, spread) : side == 3 ? h + uniform(0, spread) : uniform(0, h);
        s.MoveX = float((w / 2 - x) * 256);
        s.MoveY = float((h / 2 - y) * 256);
        for (int k = 0, points = 2 + int(rng() % 4); k < points; ++k) {
            s.Path.push_back(pathPoint(x, y));
            // Mostly along the side the stroke starts beside, some turning sharply.
            const double length = std::pow(10.0, uniform(-1, 3));
            const double along = side < 2 ? (rng() % 2 ? 1.5707963 : -1.5707963) : (rng() % 2 ? 0 : 3.1415927);
            const double direction = rng() % 3 == 0 ? uniform(0, 6.3) : along + uniform(-0.3, 0.3);
            x += length * std::cos(direction);
            y += length * std::sin(direction);
        }
        s.Step = s.Pattern.empty() ? 256 : 1 + int32_t(rng() % (rng() % 2 ? 64 : 8192));
        s.Cap = TKelvoVectorCanvasLineCapMode(rng() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(rng() % 5);
        s.Inner = TKelvoVectorCanvasLineInnerJoinMode(rng() % 4);
        s.Mode = modes[rng() % 5];
        s.Winding = rng() % 3 != 0;
        s.Fill = rng() % 4 == 0;
        s.Values = rng() % 4 == 0;
        s.Recorded = rng() % 6 == 0;
        s.Background = uint32_t(rng());
        strokes.push_back(s);
    }
    int32_t dropped = 0, inked = 0;
    for (size_t n = 0; n < strokes.size(); ++n) {
        const TBesideResult quick = DrawBeside(strokes[n], true), plain = DrawBeside(strokes[n], false);
        ASSERT_EQ(quick.Pixels, plain.Pixels) << "stroke " << n;
        ASSERT_EQ(quick.Values, plain.Values) << "stroke " << n;
        dropped += quick.Dashes == 0 && plain.Dashes > 0;
        inked += std::count(quick.Pixels.begin(), quick.Pixels.end(), strokes[n].Background) < w * h;
    }
    EXPECT_GT(dropped, 40);
    EXPECT_GT(inked, 1000);
    // The full dash walk still strokes every dash of a stroke beside the canvas.
    TBesideStroke left;
    left.Pattern = "xx  ";
    left.Step = 256;
    left.Width = 4 * 256;
    left.Path = {{-20 * 256, 5 * 256}, {-20 * 256, 25 * 256}};
    EXPECT_EQ(DrawBeside(left, true).Dashes, 0);
    left.FullWalk = true;
    EXPECT_EQ(DrawBeside(left, true).Dashes, 5);
}

// Round caps spread beyond the fill path's 32-bit range by a matrix that stretches the stroke along one direction
// and squeezes it across, of widths up to 2^31 units: the cut on the canvas keeps a few of each arc's hundreds of
// points, and the rest are not placed. Random strokes of one or two segments, dashed or not, with round caps (some
// square, whose corners are cut whole), every join, both rules, in every mode, some with values, some recorded,
// near the canvas or far beyond it: the same pixels and values as with the rasteriser's shortcuts off, which places
// every point.
TEST(Stroker, WideRoundCapsSpreadBeyondTheRangeGiveThePixelsOfThePlainWalk) {
    constexpr int32_t w = 40, h = 30;
    std::mt19937 rng(70);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"", "", " x", "x ", "xx  ", "x  ", "xxx x "};
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR,
                                                     kvcrmDRAFT};
    int32_t tried = 0, fewer = 0, inked = 0;
    const auto compare = [&](const TBesideStroke& S) {
        const TBesideResult quick = DrawBeside(S, true), plain = DrawBeside(S, false);
        EXPECT_EQ(quick.Pixels, plain.Pixels) << "stroke " << tried;
        EXPECT_EQ(quick.Values, plain.Values) << "stroke " << tried;
        fewer += quick.Points < plain.Points;
        inked += std::count(quick.Pixels.begin(), quick.Pixels.end(), S.Background) < w * h;
        return quick.Pixels == plain.Pixels && quick.Values == plain.Values;
    };
    // A cap whose tip, 0.3 radians round its arc from the middle, reaches back onto the canvas from its arc's ends
    // 4 * 10^12 units right of it, the arc's points near the tip 200 pixels apart; in two modes, and the stroke
    // from its other end.
    {
        TBesideStroke s;
        s.Cap = kvclcmROUND;
        s.Matrix = {1000, 0, 0, 0.001f, 0, 15 * 256};
        s.Width = 2000000000;
        s.Path = {{999999000, 0}, {999999000 + 2446, 757}};
        for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmBGR}) {
            s.Mode = mode;
            EXPECT_TRUE(compare(s));
            const TBesideResult quick = DrawBeside(s, true);
            EXPECT_LT(std::count(quick.Pixels.begin(), quick.Pixels.end(), s.Background), w * h - 100);
            EXPECT_LT(quick.Points, 20);
        }
        std::swap(s.Path[0], s.Path[1]);
        EXPECT_TRUE(compare(s));
    }
    while (tried < 400) {
        TBesideStroke s;
        const double along = std::pow(10.0, uniform(0, 4.5)), across = std::pow(10.0, uniform(-4, 0.5));
        const double turn = uniform(0, 6.3), turnBack = rng() % 3 ? uniform(0, 6.3) : (rng() % 4) * 1.5707963;
        // Rot(turnBack) * diag(along, across) * Rot(turn): user x stretched, y squeezed, both turned.
        const double c1 = std::cos(turn), s1 = std::sin(turn), c2 = std::cos(turnBack), s2 = std::sin(turnBack);
        const double a = along * c1, b = -along * s1, cc = across * s1, d = across * c1;
        const float m4 = float(uniform(-w, 2 * w) * 256), m5 = float(uniform(-h, 2 * h) * 256);
        s.Matrix = {
            float(c2 * a - s2 * cc), float(s2 * a + c2 * cc), float(c2 * b - s2 * d), float(s2 * b + c2 * d), m4, m5};
        const TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        if (!(std::fabs(det) > 1e-12))
            continue;
        ++tried;
        s.Width = int32_t(std::min(std::pow(2.0, uniform(14, 31)), 2147483647.0));
        if (rng() % 8 == 0)
            s.Width = -s.Width;
        const auto pathPoint = [&](double X, double Y) { return PathPointAt(m, det, X, Y); };
        // Near the canvas, or some far beyond it, whence a cap may bulge back across it.
        const double spread = rng() % 3 ? 2 : 40;
        for (int k = 0, points = 2 + int(rng() % 2); k < points; ++k)
            s.Path.push_back(pathPoint(uniform(-spread * w, (spread + 1) * w), uniform(-spread * h, (spread + 1) * h)));
        s.Pattern = patterns[rng() % 7];
        // Up to a few dozen periods along the path.
        double length = 0;
        for (size_t k = 1; k < s.Path.size(); ++k)
            length += std::max(std::fabs(double(s.Path[k].first) - s.Path[k - 1].first),
                               std::fabs(double(s.Path[k].second) - s.Path[k - 1].second));
        const double periods = uniform(1, 40) * double(std::max<size_t>(s.Pattern.size(), 1));
        s.Step = int32_t(std::clamp(length / periods, 16.0, 1e9));
        s.Cap = rng() % 4 ? kvclcmROUND : kvclcmSQUARE;
        s.Join = TKelvoVectorCanvasLineJoinMode(rng() % 5);
        s.Inner = TKelvoVectorCanvasLineInnerJoinMode(rng() % 4);
        s.Mode = modes[rng() % 5];
        s.Winding = rng() % 3 != 0;
        s.Values = rng() % 5 == 0;
        s.Recorded = rng() % 10 == 0;
        s.Background = uint32_t(rng());
        ASSERT_TRUE(compare(s));
    }
    EXPECT_GT(fewer, 80);
    EXPECT_GT(inked, 300);
}

// Coarse patterns, a pixel or more on the canvas, against the plain walk (every dash visited and stroked, every line
// walked row by row): seeded random strokes in every mode over a random background, up to 2,000 pixels wide on the
// canvas under zooms of 1/20 to 1,000, along paths running far beyond the canvas and often along its sides and its
// top, where the rows' truncation folds what lies less than a pixel above the canvas into its top row, some along
// its rows or columns, some across it from far beside one side to far beside the other. Pixels and
// their alpha equal the plain walk's; only the swept widths, drawn at their share, are left out.
TEST(Stroker, CoarseDashesGiveThePlainWalksPixels) {
    constexpr int32_t w = 40, h = 30;
    constexpr int kStrokes = 400;
    std::mt19937 rng(7021);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"x ", " x", "xx  ", "xxx ", "x   ", "xx x  ", "xxxxxxxx ", "x       "};
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR, kvcrmDRAFT};
    int32_t compared = 0, inked = 0, skipped = 0;
    for (int n = 0; compared < kStrokes; ++n) {
        TBesideStroke s;
        s.Pattern = patterns[rng() % 8];
        const double scale = std::pow(10.0, uniform(-1.3, 3)),
                     angle = rng() % 2 ? uniform(0, 6.3) : (rng() % 4) * 1.5707963;
        const double uneven = rng() % 3 ? 1 : std::pow(10.0, uniform(-0.5, 0.5));
        const double moveX = uniform(-w, 2 * w), moveY = uniform(-h, 2 * h);
        s.Matrix = TurnedMatrix(scale, angle, uneven, moveX, moveY);
        const TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        const double least = LeastStretch(m);
        const double pixels = std::pow(2.0, uniform(0, 11));
        s.Width = int32_t(std::clamp(pixels * 256 / least, 1.0, 2e9));
        if (rng() % 8 == 0)
            s.Width = -s.Width;
        // Characters of 1/4 to 40 pixels on the canvas, the period a pixel or more.
        const double character = std::max(std::pow(2.0, uniform(-2, 5.3)), 1.0 / double(s.Pattern.size()));
        s.Step = std::max(1, int32_t(std::ceil(character * 256 / least)));
        if (double(s.Pattern.size()) * s.Step * least < 256 || SweptStroke(s.Width, s.Pattern.size(), s.Step)) {
            ++skipped;
            continue;
        }
        // Device points, in pixels, turned into path points; the path held to some 3,000 periods for the plain walk.
        const auto pathPoint = [&](double X, double Y) { return PathPointAt(m, det, X, Y); };
        const double period = double(s.Pattern.size()) * s.Step * least / 256;
        const double longest = std::min(65536.0, 3000 * period);
        const int place = int(rng() % 4);
        double x = uniform(-5, w + 5), y = place == 0 ? uniform(-3, 1) : uniform(-5, h + 5);
        if (place == 1)
            x = rng() % 2 ? -uniform(0, pixels) : w + uniform(0, pixels);
        if (place == 0 && rng() % 2) {
            // The corners of the dashes' caps, a half width off the line, less than a pixel above the canvas,
            // beside it and as far as their folded lines reach.
            y = uniform(-1.2, 0.2) + (rng() % 2 ? 0.5 : -0.5) * pixels;
            x = rng() % 2 ? -uniform(0, 2000) : w + uniform(0, 2000);
        }
        // Some pieces run along the canvas's rows and columns, where a dash's offsets are its difference over its
        // integer length alone.
        const bool level = rng() % 4 == 0;
        // Or one piece from far beside the canvas across it to far beside its other side, at any height the
        // stroke reaches: the dashes beside the canvas at both ends, the last shorter than the others, count only
        // for the rows that those on the canvas do not touch.
        const bool crossing = place == 3 && rng() % 2;
        if (crossing) {
            x = rng() % 2 ? -uniform(0, 2000) : w + uniform(0, 2000);
            y = uniform(-pixels / 2 - 2, h + pixels / 2 + 2);
            s.Path.push_back(pathPoint(x, y));
            x = x < 0 ? w + uniform(0, 2000) : -uniform(0, 2000);
        }
        for (int k = 0, points = crossing ? 1 : 2 + int(rng() % 3); k < points; ++k) {
            s.Path.push_back(pathPoint(x, y));
            const double length = std::min(longest / points, std::pow(10.0, uniform(0, 5)));
            // Along the top or a side, or anywhere.
            double direction = place == 0
                                   ? (rng() % 2 ? 0 : 3.1415927) + uniform(-1, 1) * std::pow(10.0, uniform(-4, -1))
                               : place == 1 ? (rng() % 2 ? 1.5707963 : -1.5707963) + uniform(-0.3, 0.3)
                                            : uniform(0, 6.3);
            if (level)
                direction = std::round(direction / 1.5707963) * 1.5707963;
            x += length * std::cos(direction);
            y += length * std::sin(direction);
        }
        s.Cap = TKelvoVectorCanvasLineCapMode(rng() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(rng() % 5);
        s.Inner = TKelvoVectorCanvasLineInnerJoinMode(rng() % 4);
        s.Mode = modes[rng() % 4];
        s.Winding = rng() % 3 != 0;
        s.Fill = rng() % 6 == 0;
        s.Recorded = rng() % 8 == 0;
        s.Background = uint32_t(rng());
        s.Values = n % 4 == 1;
        TBesideStroke plainStroke = s;
        plainStroke.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(plainStroke, false);
        const std::string name = "stroke " + std::to_string(n) + ": \"" + s.Pattern + "\" at step " +
                                 std::to_string(s.Step) + ", width " + std::to_string(s.Width) + ", mode " +
                                 std::to_string(int(s.Mode));
        EXPECT_EQ(quick.Pixels, plain.Pixels) << name;
        EXPECT_EQ(quick.Values, plain.Values) << name;
        ++compared;
        inked += std::count(quick.Pixels.begin(), quick.Pixels.end(), s.Background) < w * h;
    }
    EXPECT_GT(inked, kStrokes / 3);
    EXPECT_LT(skipped, kStrokes);
}

// A stroke keeps the round cap arcs it worked out last, by direction, and works out each point's offset when first
// asked for; without the rasteriser's shortcuts every cap works out all its points afresh. A zigzag of 120 segments
// in 60 directions, each visited twice and far apart, so that arcs kept are dropped and their room taken by others:
// the same pixels and values either way, in grey and BGR.
TEST(Stroker, RoundCapsOfManyDirectionsKeepTheirArcsApart) {
    std::mt19937 rng(32);
    std::vector<std::pair<int32_t, int32_t>> path{{40 * 256, 40 * 256}};
    std::vector<double> turns(60);
    for (double& t : turns)
        t = std::uniform_real_distribution<double>(0, 6.2831853)(rng);
    for (int k = 0; k < 120; ++k) {
        const double a = turns[size_t(k % 60)], length = 9 + k % 4;
        auto [x, y] = path.back();
        x = std::clamp(int32_t(x + std::cos(a) * length * 256), 4 * 256, 76 * 256);
        y = std::clamp(int32_t(y + std::sin(a) * length * 256), 4 * 256, 76 * 256);
        path.push_back({x, y});
    }
    for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmBGR}) {
        std::vector<uint32_t> pixels[2];
        std::vector<int32_t> values[2];
        for (int plain = 0; plain < 2; ++plain) {
            TKelvoVectorCanvas c;
            SetUpLine(c, 80, 80, 5 * 256 + 77, kvclcmROUND, " xx x", 171, mode);
            c.SetLineJoinMode(kvcljmROUND);
            c.SetHandleUDD(true);
            c.ClearUDDBuffer = true;
            c.RasterShortcuts = plain == 0;
            for (size_t k = 0; k < path.size(); ++k) {
                if (k == 0)
                    c.MoveTo(path[k].first, path[k].second, 0);
                else
                    c.LineTo(path[k].first, path[k].second, int32_t(k) * 100);
            }
            c.Render();
            pixels[plain].assign(c.GetBuffer(), c.GetBuffer() + 80 * 80);
            for (int32_t r = 0; r < 80; ++r)
                for (int32_t x = 0; x < c.GetRowWidth(); ++x)
                    values[plain].push_back(c.GetUDDEntry(x, r)[1]);
        }
        EXPECT_EQ(pixels[0], pixels[1]) << mode;
        EXPECT_EQ(values[0], values[1]) << mode;
        EXPECT_GT(std::count_if(pixels[0].begin(), pixels[0].end(), [](uint32_t P) { return P >> 24 != 0; }), 1000);
    }
}

// Round caps whose highest or lowest point lies near the strip less than a pixel above the canvas, beside the
// canvas by up to a few hundred pixels, along paths nearly level or steep: the caps' chords that cross the strip's
// top fold onto the top row as far across the columns as their slope takes them, flattest near those points.
// Seeded, in the grey and sub-pixel modes, under turned and uneven matrices; pixels and alpha equal the plain walk.
TEST(Stroker, RoundCapsFoldOntoTheTopRowAsThePlainWalkDoes) {
    constexpr int32_t w = 40, h = 30;
    constexpr int kStrokes = 500;
    std::mt19937 rng(7702);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"x ", " x xx", "xxx ", "x   "};
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR};
    int32_t inked = 0;
    for (int n = 0; n < kStrokes; ++n) {
        TBesideStroke s;
        s.Pattern = patterns[rng() % 4];
        s.Cap = kvclcmROUND;
        const double scale = std::pow(10.0, uniform(-1, 1)),
                     angle = rng() % 2 ? uniform(0, 6.3) : (rng() % 4) * 1.5707963;
        const double uneven = rng() % 2 ? 1 : std::pow(10.0, uniform(-0.7, 0.7));
        const double moveX = uniform(-w, 2 * w), moveY = uniform(-h, 2 * h);
        s.Matrix = TurnedMatrix(scale, angle, uneven, moveX, moveY);
        const TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        const double least = LeastStretch(m);
        const double pixels = std::pow(2.0, uniform(0, 7));
        s.Width = int32_t(pixels * 256 / least);
        s.Step = std::max(1, int32_t(std::pow(2.0, uniform(0, 5)) * 256 / least));
        s.Mode = modes[rng() % 3];
        s.Winding = rng() % 3 != 0;
        s.Background = uint32_t(rng());
        // The caps' reach on the canvas's y axis: the half width along the matrix's second row.
        const double reachY = 0.5 * s.Width / 256 * std::sqrt(double(m.m1) * m.m1 + double(m.m3) * m.m3);
        const double y = (rng() % 2 ? reachY : -reachY) + uniform(-1.3, 0.3);
        const double x = rng() % 2 ? -uniform(0, 2 * reachY + 300) : w + uniform(0, 2 * reachY + 300);
        const double direction =
            rng() % 2 ? (rng() % 2 ? 0 : 3.1415927) + uniform(-1, 1) * std::pow(10.0, uniform(-4, 0)) : uniform(0, 6.3);
        const double length = double(s.Pattern.size()) * s.Step * least / 256 * uniform(0.3, 6);
        s.Path = {PathPointAt(m, det, x, y),
                  PathPointAt(m, det, x + length * std::cos(direction), y + length * std::sin(direction))};
        TBesideStroke plainStroke = s;
        plainStroke.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(plainStroke, false);
        EXPECT_EQ(quick.Pixels, plain.Pixels) << "stroke " << n << ": \"" << s.Pattern << "\" at step " << s.Step
                                              << ", width " << s.Width << ", mode " << int(s.Mode);
        inked += std::count(plain.Pixels.begin(), plain.Pixels.end(), s.Background) < w * h;
    }
    EXPECT_GT(inked, kStrokes / 10);
}

// Round-capped dashes 20 pixels wide, turned from level by up to 0.13 radians, the last ending 30 pixels left of
// the canvas, beyond the reach of its box, at each height unit that puts its cap's lowest point within 60 units below
// the strip's top: the cap lies wholly above the canvas, and only a chord that crosses the strip's top within a few
// units, flattest near that point, folds tens of pixels along the top row onto the canvas. Against the plain walk;
// some of them ink it.
TEST(Stroker, FlatChordsOfARoundCapFoldOntoTheTopRow) {
    constexpr int32_t w = 40, h = 30, r = 2560;
    int32_t inked = 0;
    for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmRGB})
        for (int32_t turn = 0; turn < 32; ++turn)
            for (int32_t d = 0; d <= 60; ++d) {
                TBesideStroke s;
                s.Pattern = " x";
                s.Step = 40 * 256;
                s.Width = 2 * r;
                s.Cap = kvclcmROUND;
                s.Mode = mode;
                s.Background = 0xFF000000;
                const double angle = turn * 0.004, length = 80.0 * 37 * 256;
                const int32_t x = -30 * 256, y = -256 - r + d;
                s.Path = {{x - int32_t(length * std::cos(angle)), y - int32_t(length * std::sin(angle))}, {x, y}};
                TBesideStroke plainStroke = s;
                plainStroke.FullWalk = true;
                const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(plainStroke, false);
                EXPECT_EQ(quick.Pixels, plain.Pixels) << "mode " << int(mode) << ", turn " << turn << ", y " << y;
                inked += std::count(plain.Pixels.begin(), plain.Pixels.end(), s.Background) < w * h;
            }
    EXPECT_GT(inked, 1000);
}

// The draft fill pairs a row's edges in the order of the middles of their runs of columns, so a dash wholly beside
// the canvas, in its rows, pairs with an edge that runs along the row from the canvas past the dash's middle: here
// the fill's long side, some 38 columns a row, across the canvas's right side (even-odd, the dash 10 to 30 pixels
// right of the canvas), across its left and right sides (non-zero), or a later dash of the same stroke. Skipping such
// a dash moves the pairs on the canvas. Against the plain walk.
TEST(Stroker, DraftDashesBesideTheCanvasKeepTheFillsPairs) {
    const auto stroke = [](const char* Pattern, int32_t Step, int32_t Width, int Join, int Inner, bool Winding,
                           TKelvoVectorCanvasMatrix M, uint32_t Background,
                           std::vector<std::pair<int32_t, int32_t>> Path) {
        TBesideStroke s = BesideStroke(Pattern, Step, M, Width, kvclcmBUTT, Join, Inner, kvcrmDRAFT, Winding, true,
                                       false, std::move(Path));
        s.Background = Background;
        return s;
    };
    std::vector<TBesideStroke> strokes = {
        stroke(" x", 2460, -2659, kvcljmROUND, kvclijmROUND, false,
               {-1.95868802f, 4.80151172e-08f, -1.04965686e-07f, -0.895974994f, -8670.59863f, 5661.38672f}, 0x1a23eca3,
               {{79942, 7847}, {-1965993, -108147}, {-1966303, -108151}}),
        stroke("xxx ", 274, -2368, kvcljmMITER, kvclijmROUND, true,
               {-2.93603897f, -0.469282329f, 0.469282329f, -2.93603897f, 2365.09863f, 10125.751f}, 0xc15c800c,
               {{-120284, 21914}, {644582, -102931}, {558839, -88659}}),
        // No fill: the stroke's own last dash runs along row 5 from the canvas past the first dash, upright and
        // 13 pixels right of the canvas, which comes first in the walk.
        stroke("x ", 14451, 727, kvcljmMITERROUND, kvclijmBEVEL, false, {1, 0, 0, 1, 0, 0}, 0x10203040,
               {{13379, -336}, {13739, 14848}, {21648, 2218}, {-14119, 1537}}),
    };
    strokes.back().Fill = false;
    strokes.back().Cap = kvclcmSQUARE;
    for (const TBesideStroke& s : strokes) {
        TBesideStroke plainStroke = s;
        plainStroke.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(plainStroke, false);
        EXPECT_EQ(quick.Pixels, plain.Pixels) << "\"" << s.Pattern << "\" at step " << s.Step;
        if (s.Fill) {
            EXPECT_LT(quick.Dashes, plain.Dashes / 4) << "the far dashes skipped";
        }
    }
    // A thin upright stroke some 29 pixels right of the canvas, and a fill before it whose side runs across the
    // canvas's right side at some 80 columns a row: far beyond what the stroke's own dashes
    // reach along a row.
    const auto thin = [](bool Quick) {
        TKelvoVectorCanvas c;
        EXPECT_TRUE(c.SetSize(40, 30, kvcrmDRAFT));
        std::fill(c.GetBuffer(), c.GetBuffer() + 40 * 30, 0x11223344u);
        c.RasterShortcuts = c.DashShortcuts = Quick;
        c.SetWinding(true);
        c.SetColor(0xFFFFFFFF);
        c.SetLineWidth(330);
        c.SetLineJoinMode(kvcljmROUND);
        c.LinePattern = " x";
        c.LinePatternStep = 841;
        c.MoveTo(-2222, 5006);
        c.LineTo(496029, 11293);
        c.LineTo(496029, -97393);
        c.ClosePath();
        c.SetStyleMode(kvcsmLINE);
        c.MoveTo(17366, -2950);
        c.LineTo(18024, 7837);
        c.Render();
        return std::vector<uint32_t>(c.GetBuffer(), c.GetBuffer() + 40 * 30);
    };
    EXPECT_EQ(thin(true), thin(false));
}

// Level dashes far beside the canvas, their upper sides less than a pixel above it and rising a unit or two over a
// dash: the top row takes in that strip, and each such side's piece there runs to where the side extended would
// cross the row's top, 128 to 256 times the dash's width across the columns: onto the canvas. Against the plain walk.
TEST(Stroker, FoldedSidesOfFarLevelDashesReachTheTopRow) {
    const auto stroke = [](const char* Pattern, int32_t Step, int32_t Width, int Cap, bool Winding,
                           std::vector<std::pair<int32_t, int32_t>> Path) {
        TBesideStroke s;
        s.Pattern = Pattern;
        s.Step = Step;
        s.Width = Width;
        s.Cap = TKelvoVectorCanvasLineCapMode(Cap);
        s.Winding = Winding;
        s.Background = 0x11223344;
        s.Path = std::move(Path);
        return s;
    };
    for (const TBesideStroke& s : {stroke("x  ", 2362, 627, kvclcmSQUARE, false, {{-663555, 61}, {-678697, 54}}),
                                   stroke("x  ", 2562, 335, kvclcmSQUARE, true, {{-580183, -84}, {-590203, -89}}),
                                   stroke("x ", 1223, 269, kvclcmBUTT, false, {{306241, -118}, {311023, -123}})}) {
        TBesideStroke plainStroke = s;
        plainStroke.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(plainStroke, false);
        EXPECT_EQ(quick.Pixels, plain.Pixels) << "from x " << s.Path[0].first;
        EXPECT_LT(std::count(plain.Pixels.begin(), plain.Pixels.end(), s.Background), 40 * 30) << "row 0 inked";
    }
    // In RGB a dash whose outline ends in the strip touches row 0, and the resolve gives that row its mean alpha:
    // a stroke under a pixel wide, turned a quarter, its dashes' sides less than a pixel above the canvas.
    TBesideStroke touching;
    touching.Pattern = "x       ";
    touching.Step = 10600;
    touching.Width = 1134;
    touching.Join = kvcljmMITER;
    touching.Inner = kvclijmJAG;
    touching.Mode = kvcrmRGB;
    touching.Background = 0xec12b9fa;
    touching.Matrix = {-1.28425706e-08f, -0.159763888f, 0.159763888f, -1.28425706e-08f, 0, 0};
    touching.Path = {{1198, 4766546}, {-8840, 4967537}, {-9207, 4799632}};
    TBesideStroke plainTouching = touching;
    plainTouching.FullWalk = true;
    EXPECT_EQ(DrawBeside(touching, true).Pixels, DrawBeside(plainTouching, false).Pixels);
}

// Shallow lines beside the canvas in the sub-pixel modes, whose outlines' edges run within a fraction of a pixel of a
// row's boundary over thousands of dashes (where the dashes walked have touched one of the two rows and may or may
// not touch the other), against the plain walk: seeded random strokes starting on the canvas or beside it and
// running far away, under matrices that take the rows from the path's y alone (scaled, flipped, stretched unevenly,
// sheared along x) or from its x alone (a quarter turn, the path then running along y), and some under a slight
// turn that takes them from both, some of these running level in the path; every cap, join and pattern, some with
// values, some over a fill. Pixels, their alpha and values equal the plain walk's, and without values the quick walk
// strokes under half of its dashes (a quarter to a third over seeds: lines that start on the canvas and stay near
// it walk most of theirs).
TEST(Stroker, ShallowLinesAlongARowsBoundaryGiveThePlainWalksPixels) {
    constexpr int32_t w = 40, h = 30;
    std::mt19937 rng(1703);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"x ", " x", "xx ", "xx  ", "xxx ", "x   ", "xx x  ", " xx  x"};
    int64_t quickDashes = 0, plainDashes = 0;
    int32_t inked = 0;
    // A line along the canvas's top, 9.5 pixels wide, its top edge 0.7 pixels above the canvas, running from the
    // canvas 5,440 pixels left and turning on as far, with dashes of two characters: a jump made while a dash ran
    // on into its second character grew that dash across the jump, 3,500 pixels long and turned by the line's
    // drift, and its side, ending in the strip above the canvas, folded onto the whole top row.
    {
        TBesideStroke s;
        s.Pattern = "xx  ";
        s.Step = 250;
        s.Width = 9074;
        s.Cap = kvclcmROUND;
        s.Join = kvcljmMITERREVERT;
        s.Winding = false;
        s.Background = 0x4c73bad9;
        s.Matrix = {0, 0.269519001f, -0.269519001f, 0, 0, 0};
        s.Path = {{3937, -1699}, {3463, 5165161}, {4307, 10332021}};
        for (const bool values : {false, true}) {
            s.Values = values;
            s.Mode = values ? kvcrmBGR : kvcrmRGB;
            TBesideStroke full = s;
            full.FullWalk = true;
            const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(full, false);
            EXPECT_EQ(quick.Pixels, plain.Pixels) << "values " << values;
            EXPECT_EQ(quick.Values, plain.Values) << "values " << values;
            EXPECT_LT(quick.Dashes * 2, plain.Dashes) << "values " << values;
        }
    }
    for (int n = 0; n < 240; ++n) {
        TBesideStroke s;
        s.Pattern = patterns[rng() % 8];
        const double scale = std::pow(10.0, uniform(-1, 1)), uneven = rng() % 2 ? 1 : std::pow(10.0, uniform(-1, 1));
        const int kind = int(rng() % 6);
        const bool turned = kind == 4, slight = kind == 5;
        const double flip = rng() % 2 ? -1 : 1, shear = rng() % 3 ? 0 : uniform(-1, 1);
        if (turned)
            s.Matrix = {0, float(scale * flip), float(-scale * uneven), 0, 0, 0};
        else if (slight)
            s.Matrix = {float(scale), float(scale * uniform(-1e-3, 1e-3)), 0, float(scale * uneven), 0, 0};
        else
            s.Matrix = {float(scale * flip), 0, float(scale * shear), float(scale * uneven), 0, 0};
        TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        // Half widths of 1 to 24 pixels on the canvas, across the rows.
        const double across = turned ? std::fabs(m.m1) : std::fabs(m.m3);
        const double half = uniform(1, 24);
        s.Width = int32_t(2 * half * 256 / across);
        // A period of a pixel or more between neighbouring dashes, measured across the width's direction (a shear
        // crowds them), and not so wide that the dashes are swept: finer patterns are drawn at their share. The
        // canvas measures it across the segment's own direction, which the path's drift turns a little under a
        // shear, so the period is kept a twentieth of a pixel clear of the share's edge.
        const double along = std::fabs(det) / (turned ? std::hypot(m.m0, m.m1) : std::hypot(m.m2, m.m3));
        s.Step = std::max(16 + int32_t(rng() % 600), int32_t(std::ceil(269 / (along * double(s.Pattern.size())))));
        if (SweptStroke(s.Width, s.Pattern.size(), s.Step))
            continue;
        s.Mode = rng() % 2 ? kvcrmRGB : kvcrmBGR;
        s.Cap = TKelvoVectorCanvasLineCapMode(rng() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(rng() % 5);
        s.Inner = TKelvoVectorCanvasLineInnerJoinMode(rng() % 4);
        s.Winding = rng() % 3 != 0;
        s.Fill = rng() % 8 == 0;
        s.Values = rng() % 4 == 0;
        s.Background = uint32_t(rng());
        // The line's edge within a third of a pixel of a row's boundary (or of the canvas's top, whose strip folds
        // into its top row), moving by up to half a pixel over the path.
        const double boundary = double(rng() % (h + 1)), y = boundary + (rng() % 2 ? half : -half) + uniform(-0.3, 0.3);
        const double x = rng() % 3 ? -uniform(0, 3 * half) : uniform(0, w), run = uniform(300, 6000);
        const double dy = uniform(-0.5, 0.5), away = x < 0 || rng() % 2 ? -1 : 1;
        m.m4 = 0;
        m.m5 = 0;
        const auto pathPoint = [&](double X, double Y) { return PathPointAt(m, det, X, Y); };
        s.Path = {pathPoint(x, y), pathPoint(x + away * run, y + dy)};
        if (rng() % 4 == 0)
            s.Path.push_back(pathPoint(x + away * 2 * run, y + uniform(-0.5, 0.5)));
        // Under the slight turn, some run level in the path, drifting across the rows only by the turn.
        if (slight && rng() % 2)
            s.Path[1] = {s.Path[0].first + int32_t(away * run * 256 / m.m0), s.Path[0].second};
        TBesideStroke plainStroke = s;
        plainStroke.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(plainStroke, false);
        ASSERT_EQ(quick.Pixels, plain.Pixels) << "stroke " << n << ": \"" << s.Pattern << "\" at step " << s.Step
                                              << ", width " << s.Width << ", kind " << kind;
        ASSERT_EQ(quick.Values, plain.Values) << "stroke " << n;
        // With values the walk also visits the dashes that may hold a row's value cell nearest the canvas.
        if (!s.Values) {
            quickDashes += quick.Dashes;
            plainDashes += plain.Dashes;
        }
        inked += std::count(quick.Pixels.begin(), quick.Pixels.end(), s.Background) < w * h;
    }
    EXPECT_GT(inked, 100);
    EXPECT_LT(quickDashes * 2, plainDashes);
}

// Level lines under matrices that scale, flip, stretch unevenly or make a quarter turn: their dashes' outlines are
// rectangles whose sides run along the rows and columns (with square or butt caps), and the rows that all their
// uprights cross whole share one set of cells, swept once. Against the same dashes rasterised by the plain rule
// (every line walked row by row, no rows shared): seeded random strokes through the canvas's top and bottom or
// within it, running far beyond its sides, up to 128 pixels wide, some polylines with level pieces at two heights
// (whose rows are not shared), some over a fill, in every mode that keeps cells, with values or without, recorded
// or drawn straight, over a plain background, random pixels, rows alike but for a pixel here and there or bands of
// two colours: the same pixels, alpha and values.
TEST(Stroker, LevelDashesSharingTheirRowsGiveThePlainWalksPixels) {
    constexpr int32_t w = 40, h = 30;
    std::mt19937 rng(9107);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"x ", " x", "xx  ", "x   ", "xxx x  ", "x       "};
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR, kvcrmDRAFT};
    int32_t compared = 0, fewer = 0, walked = 0, drafted = 0;
    // Dashes beside the canvas skipped for the rows they touch: a level dash's offset is its difference over its
    // integer length, which may be short by a few percent, so its outline reaches past the half width. The last dash
    // here, 877 pixels right of the canvas, 51 units long, reaches into row 11 where the others stop in row 12, and
    // the sub-pixel modes give that row its mean alpha. And a level stroke turning upright beside the canvas under
    // uneven axes, with both pieces coarse.
    {
        TBesideStroke s;
        s.Pattern = "x ";
        s.Step = 68;
        s.Width = 3324;
        s.Cap = kvclcmSQUARE;
        s.Join = kvcljmMITERROUND;
        s.Matrix = {-4.66986847f, 0, 0, -2.70082617f, -624.562927f, 5939.76953f};
        s.Path = {{104444, -630}, {-48335, -630}};
        TBesideStroke turning = s;
        turning.Step = 1100;
        turning.Width = 9899;
        turning.Winding = false;
        turning.Matrix = {-12.2627f, 0, 0, 0.121304f, 9577.13f, 2307.81f};
        turning.Path = {{-21951, 25529}, {302, 25529}, {302, 46283}, {24763, 46283}};
        for (TBesideStroke row : {s, turning})
            for (const TKelvoVectorCanvasRenderingMode mode : modes)
                for (const uint32_t background : {0x10203040u, 0xFF000000u}) {
                    row.Mode = mode;
                    row.Background = background;
                    TBesideStroke full = row;
                    full.FullWalk = true;
                    EXPECT_EQ(DrawBeside(row, true).Pixels, DrawBeside(full, false).Pixels)
                        << row.Step << ", mode " << int(mode) << ", over " << background;
                }
    }
    // Values of a level line 1.5 pixels wide whose top edge alone reaches the canvas's bottom row, dashes of 4
    // pixels every 36 from 1,762 pixels right of the canvas to 1,613 left of it. Beside the canvas its dashes are
    // copies touching one row, but that row's value cells nearest the canvas on each side, which anchor the
    // values of its columns and of the margin's rows above it, come from the dashes next to the canvas: the skip of
    // the copies jumped the one 15 pixels left of it.
    {
        TBesideStroke s;
        s.Pattern = "x       ";
        s.Step = 30;
        s.Width = 10;
        s.Cap = kvclcmSQUARE;
        s.Values = true;
        s.Background = 0xf969c3a8;
        s.Matrix = {37.9126282f, 0, 0, 37.9126282f, 13290.5938f, 3627.30859f};
        s.Path = {{11548, 110}, {-11243, 110}};
        for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR}) {
            s.Mode = mode;
            TBesideStroke full = s;
            full.FullWalk = true;
            const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(full, false);
            EXPECT_EQ(quick.Values, plain.Values) << "mode " << int(mode);
            EXPECT_EQ(quick.Pixels, plain.Pixels) << "mode " << int(mode);
        }
    }
    for (int n = 0; compared < 300; ++n) {
        TBesideStroke s;
        s.Pattern = patterns[rng() % 6];
        const double along = std::pow(10.0, uniform(-1, 2)) * (rng() % 4 ? 1 : -1);
        const double across = (rng() % 3 ? std::fabs(along) : std::pow(10.0, uniform(-1, 2))) * (rng() % 4 ? 1 : -1);
        const float tx = float(uniform(-w, 2 * w) * 256), ty = float(uniform(-h, 2 * h) * 256);
        // A quarter turn takes the path's uprights to the canvas's level.
        if (rng() % 4 == 0)
            s.Matrix = {0, float(across), float(along), 0, tx, ty};
        else
            s.Matrix = {float(along), 0, 0, float(across), tx, ty};
        const TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        const double pixels = std::pow(2.0, uniform(0, 7));
        s.Width = int32_t(pixels * 256 / std::fabs(across));
        const double character = std::pow(2.0, uniform(0, 5));
        s.Step = std::max(1, int32_t(std::ceil(character * 256 / std::fabs(along))));
        if (double(s.Pattern.size()) * s.Step * std::fabs(along) < 256 ||
            SweptStroke(s.Width, s.Pattern.size(), s.Step))
            continue;
        // Device points, in pixels: level from far left to far right (or back), at a height within the canvas, near
        // its top or bottom, or where the stroke only reaches it.
        const auto height = [&] {
            switch (rng() % 3) {
            case 0:
                return uniform(-1.5, 1.5) + (rng() % 2 ? 0 : h);
            case 1:
                return uniform(-pixels / 2 - 2, h + pixels / 2 + 2);
            default:
                return uniform(0, h);
            }
        };
        double x = rng() % 2 ? -uniform(0, 2000) : w + uniform(0, 2000), y = height();
        const double end = x < 0 ? w + uniform(0, 2000) : -uniform(0, 2000);
        s.Path.push_back(PathPointAt(m, det, x, y));
        if (rng() % 3 == 0) {
            // Turning on the canvas or beside it, where the upright piece adds its cover to some rows alone.
            x = uniform(-30, w + 30);
            s.Path.push_back(PathPointAt(m, det, x, y));
            y = height();
            s.Path.push_back(PathPointAt(m, det, x, y));
        }
        s.Path.push_back(PathPointAt(m, det, end, y));
        s.Cap = TKelvoVectorCanvasLineCapMode(rng() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(rng() % 5);
        s.Mode = modes[rng() % 4];
        s.Winding = rng() % 3 != 0;
        s.Fill = rng() % 6 == 0;
        s.Values = rng() % 5 == 0;
        s.Recorded = rng() % 8 == 0;
        s.Background = uint32_t(rng());
        // A plain background, random pixels, rows alike but for a pixel here and there, or bands of two colours
        // across or along the rows: rows alike before the stroke and rows that differ.
        const uint32_t other = uint32_t(rng());
        switch (rng() % 5) {
        case 0:
            break;
        case 1:
            for (int32_t i = 0; i < w * h; ++i)
                s.Backdrop.push_back(uint32_t(rng()));
            break;
        case 2:
            for (int32_t i = 0; i < w; ++i)
                s.Backdrop.push_back(uint32_t(rng()));
            for (int32_t i = w; i < w * h; ++i)
                s.Backdrop.push_back(rng() % 64 ? s.Backdrop[size_t(i - w)] : uint32_t(rng()));
            break;
        default: {
            const bool across = rng() % 2;
            const int32_t band = 1 + int32_t(rng() % 8);
            for (int32_t i = 0; i < w * h; ++i)
                s.Backdrop.push_back(((across ? i / w : i % w) / band) % 2 ? other : s.Background);
        }
        }
        // An upright piece under uneven axes may take the pattern below a pixel, where it is drawn at its share
        // (walked stretched in the draft mode): such strokes are held to the rasteriser's plain rule alone.
        bool fine = false;
        for (size_t k = 1; k < s.Path.size(); ++k) {
            const double ux = double(s.Path[k].first) - s.Path[k - 1].first,
                         uy = double(s.Path[k].second) - s.Path[k - 1].second;
            const double length = std::max(std::fabs(ux), std::fabs(uy));
            if (length == 0)
                continue;
            const double px = (m.m0 * ux + m.m2 * uy) / length, py = (m.m1 * ux + m.m3 * uy) / length;
            fine = fine || double(s.Pattern.size()) * s.Step * std::sqrt(px * px + py * py) < 256;
        }
        TBesideStroke fullStroke = s;
        fullStroke.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(s, false),
                            full = fine ? plain : DrawBeside(fullStroke, false);
        const std::string name = "stroke " + std::to_string(n) + ": \"" + s.Pattern + "\" at step " +
                                 std::to_string(s.Step) + ", width " + std::to_string(s.Width) + ", mode " +
                                 std::to_string(int(s.Mode));
        ASSERT_EQ(quick.Pixels, plain.Pixels) << name;
        ASSERT_EQ(quick.Pixels, full.Pixels) << name;
        ASSERT_EQ(quick.Values, plain.Values) << name;
        ASSERT_EQ(quick.Values, full.Values) << name;
        walked += !fine;
        // The draft mode keeps no cells to share; its strokes are compared besides the 300.
        drafted += s.Mode == kvcrmDRAFT;
        if (s.Mode == kvcrmDRAFT)
            continue;
        ++compared;
        fewer += quick.Cells * 4 < plain.Cells;
    }
    // Many strokes share their rows: a quarter of the cells or fewer.
    EXPECT_GT(fewer, 50);
    // Most strokes are coarse on every piece, and the draft mode has its share.
    EXPECT_GT(walked, 300);
    EXPECT_GT(drafted, 50);
}

// Values of coarse dashes beside the canvas against the plain walk's (every dash stroked, every line walked row by
// row): each row's nearest cell beyond a side anchors the values of the columns between it and the canvas, so the
// dashes the walk skips there must leave those anchors as they were. Seeded random strokes of one to three pieces
// beside the canvas's left or right side, steep or shallow, many crossing its rows at a slant, some running on across
// the canvas, over a polygon with values within it (so the rows they cross hold cells on the canvas), in every mode
// that keeps cells, some recorded: the same values and pixels.
TEST(Stroker, DashesBesideTheCanvasGiveThePlainWalksValues) {
    constexpr int32_t w = 40, h = 30;
    // A level line through row 15, 4 pixels wide, dashes of 8 pixels every 32 from 2,014 pixels left of the canvas
    // to 2,002 right of it, over a polygon within columns 2 to 37: the dash ending 6 pixels left of the canvas
    // anchors the columns left of the polygon in the rows it crosses, though it cannot reach the canvas's pixels,
    // and the walk, skipping it, left them to the polygon's edge.
    {
        TBesideStroke s;
        s.Pattern = "x   ";
        s.Step = 8 * 256;
        s.Width = 4 * 256;
        s.Values = true;
        s.Path = {{-2014 * 256, 15 * 256 + 100}, {2002 * 256, 15 * 256 + 100}};
        s.Under = {{3 * 256, 2 * 256}, {37 * 256, 3 * 256}, {36 * 256, 27 * 256}, {2 * 256, 26 * 256}};
        for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR}) {
            s.Mode = mode;
            TBesideStroke full = s;
            full.FullWalk = true;
            const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(full, false);
            EXPECT_EQ(quick.Values, plain.Values) << "mode " << int(mode);
            EXPECT_EQ(quick.Pixels, plain.Pixels) << "mode " << int(mode);
            EXPECT_LT(quick.Dashes * 4, plain.Dashes) << "mode " << int(mode);
        }
    }
    std::mt19937 rng(7003);
    const auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(rng); };
    const char* patterns[] = {"x ", " x", "xx  ", "x   ", "xxx x  "};
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR};
    int32_t compared = 0, fewer = 0;
    while (compared < 400) {
        TBesideStroke s;
        s.Pattern = patterns[rng() % 5];
        const double scale = std::pow(10.0, uniform(-1, 1.5)), angle = rng() % 2 ? uniform(0, 6.3) : 0;
        const double moveX = uniform(-w, 2 * w), moveY = uniform(-h, 2 * h);
        s.Matrix = TurnedMatrix(scale, angle, 1, moveX, moveY);
        const TKelvoVectorCanvasMatrix& m = s.Matrix;
        const double det = double(m.m0) * m.m3 - double(m.m1) * m.m2;
        const double pixels = std::pow(2.0, uniform(-1, 5));
        s.Width = int32_t(pixels * 256 / scale);
        s.Step = std::max(1, int32_t(std::ceil(std::pow(2.0, uniform(0, 4)) * 256 / scale)));
        if (double(s.Pattern.size()) * s.Step * scale < 256 || SweptStroke(s.Width, s.Pattern.size(), s.Step))
            continue;
        const auto at = [&](double X, double Y) { return PathPointAt(m, det, X, Y); };
        // Beside the left or right side, a few pixels to a few hundred off, crossing the rows steeply or shallowly.
        const bool left = rng() % 2;
        const double off = std::pow(10.0, uniform(0, 2.5));
        double x = left ? -off : w + off, y = uniform(-20, h + 20);
        s.Path.push_back(at(x, y));
        for (int k = 0, pieces = 1 + int(rng() % 3); k < pieces; ++k) {
            const double slope = rng() % 2 ? uniform(-0.3, 0.3) : uniform(-8, 8),
                         length = std::pow(10.0, uniform(1, 3));
            const double run = length / std::sqrt(1 + slope * slope) * (rng() % 2 ? 1 : -1);
            x += run;
            y += run * slope;
            // Mostly kept beside the canvas; some run on across it.
            if (rng() % 4 != 0)
                x = left ? std::min(x, -1.0 - uniform(0, 5)) : std::max(x, w + 1.0 + uniform(0, 5));
            s.Path.push_back(at(x, y));
        }
        for (const auto& [cx, cy] : {std::pair<double, double>{3, 2}, {w - 2, 3}, {w - 3, h - 2}, {2, h - 3}})
            s.Under.push_back(at(cx, cy));
        s.Cap = TKelvoVectorCanvasLineCapMode(rng() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(rng() % 5);
        s.Mode = modes[rng() % 3];
        s.Winding = rng() % 3 != 0;
        s.Values = true;
        s.Recorded = rng() % 8 == 0;
        s.Background = uint32_t(rng());
        TBesideStroke full = s;
        full.FullWalk = true;
        const TBesideResult quick = DrawBeside(s, true), plain = DrawBeside(full, false);
        const std::string name = "stroke " + std::to_string(compared) + ": \"" + s.Pattern + "\" at step " +
                                 std::to_string(s.Step) + ", width " + std::to_string(s.Width) + ", mode " +
                                 std::to_string(int(s.Mode));
        ASSERT_EQ(quick.Values, plain.Values) << name;
        ASSERT_EQ(quick.Pixels, plain.Pixels) << name;
        fewer += quick.Dashes < plain.Dashes;
        ++compared;
    }
    // Most strokes skip dashes beside the canvas.
    EXPECT_GT(fewer, 200);
}

} // namespace
