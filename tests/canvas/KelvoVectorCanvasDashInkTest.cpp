// What dashed strokes ink: against the dash walk with its shortcuts turned off (every dash visited and stroked),
// against the same stroke on a larger canvas, and in the cases where whole strokes once went missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/CanvasInk.h"

// Named: the test sources are compiled together, and their helpers share names.
namespace DashInk {

using TPath = std::vector<std::pair<int32_t, int32_t>>;

using ::InkOf;

struct TStroke {
    std::string Pattern;
    int32_t Step = 256, Width = 256;
    TKelvoVectorCanvasLineCapMode Cap = kvclcmBUTT;
    TKelvoVectorCanvasLineJoinMode Join = kvcljmMITER;
    TKelvoVectorCanvasMatrix Matrix{1, 0, 0, 1, 0, 0};
    TPath Path;
    bool NonZero = true;
    TKelvoVectorCanvasRenderingMode Mode = kvcrmCOLORINTENSITY;
    uint32_t Background = 0;
    bool RasterShortcuts = true;
};

// Draws T on a W x H canvas of zero pixels, the matrix moved by Grow pixels on both axes (for a canvas grown by
// Grow on every side).
void Draw(TKelvoVectorCanvas& C, const TStroke& T, int32_t W, int32_t H, bool Shortcuts = true, int32_t Grow = 0) {
    SetUpLine(C, W, H, T.Width, T.Cap, T.Pattern, T.Step, T.Mode);
    std::fill(C.GetBuffer(), C.GetBuffer() + W * H, T.Background);
    C.SetWinding(T.NonZero);
    C.SetLineJoinMode(T.Join);
    C.DashShortcuts = Shortcuts;
    C.RasterShortcuts = T.RasterShortcuts;
    C.Matrix = T.Matrix;
    C.Matrix.m4 += float(Grow * 256);
    C.Matrix.m5 += float(Grow * 256);
    Feed(C, T.Path);
    C.Render();
}

uint64_t InkOf(const TStroke& T, int32_t W, int32_t H, bool Shortcuts = true) {
    TKelvoVectorCanvas c;
    Draw(c, T, W, H, Shortcuts);
    return InkOf(c);
}

// The pixels of T on a W x H canvas, drawn as it is (Plain false) or by the plain walk, which visits and strokes
// every dash and walks every line row by row.
std::vector<uint32_t> PixelsOf(const TStroke& T, int32_t W, int32_t H, bool Plain = false) {
    TKelvoVectorCanvas c;
    TStroke t = T;
    t.RasterShortcuts = !Plain;
    Draw(c, t, W, H, !Plain);
    return std::vector<uint32_t>(c.GetBuffer(), c.GetBuffer() + W * H);
}

// A horizontal line of Length pixels through the middle of a 200 x 200 canvas, at fractional positions.
TPath MiddleLine(double Length) {
    const int32_t half = int32_t(std::lround(Length * 128));
    return {{100 * 256 + 37 - half, 100 * 256 + 91}, {100 * 256 + 37 + half, 100 * 256 + 91}};
}

// Short thick strokes, a dot or a tick drawn as a line: each inks about what cairo inks for them (cairo's figures
// below), whatever the pattern's phase against the stroke's length. The first two patterns are finer than a pixel
// and drawn as their line at the pattern's share, closed by the caps; the others, of two pixels, are walked, the
// one dash of the 3-pixel line capped over the whole canvas.
TEST(DashInk, ShortThickStrokesInkAsCairo) {
    const struct {
        int32_t Width, Step;
        TKelvoVectorCanvasLineCapMode Cap;
        double Length;
        double Cairo;
    } cases[] = {
        {20, 16, kvclcmROUND, 1, 84643},    {80, 16, kvclcmROUND, 3, 1340636},   {512, 256, kvclcmSQUARE, 3, 1.02e7},
        {600, 256, kvclcmROUND, 8, 1.02e7}, {511, 256, kvclcmSQUARE, 3, 1.02e7},
    };
    for (const auto& t : cases) {
        TStroke s;
        s.Pattern = " x";
        s.Step = t.Step;
        s.Width = t.Width * 256;
        s.Cap = t.Cap;
        s.Path = MiddleLine(t.Length);
        const double ink = double(InkOf(s, 200, 200));
        EXPECT_GE(ink, 0.85 * t.Cairo) << t.Width << "-pixel caps, step " << t.Step;
        EXPECT_LE(ink, 1.15 * t.Cairo) << t.Width << "-pixel caps, step " << t.Step;
    }
}

// A fine pattern is its line at the pattern's ink share: butt dashes by their length, square caps adding a half
// width to each end and round ones their area, the share at most 1. The line's ink scaled by that share, within
// the rounding of the weight and the coverage.
TEST(DashInk, FinePatternsInkTheirLineAtTheirShare) {
    const struct {
        const char* Pattern;
        int32_t Step, Width;
        TKelvoVectorCanvasLineCapMode Cap;
        double Share;
    } cases[] = {
        {"x ", 16, 2048, kvclcmBUTT, 0.5},
        {"x   ", 8, 3000, kvclcmBUTT, 0.25},
        {" xx  x", 20, 1024, kvclcmBUTT, 0.5},
        {"x       ", 16, 64, kvclcmSQUARE, (16 + 64) / 128.0},
        {"x       ", 16, 64, kvclcmROUND, (16 + 64 * 3.14159265 / 4) / 128.0},
        {"x   x   ", 16, 40, kvclcmSQUARE, (32 + 80) / 128.0},
        {"xx      ", 16, 64, kvclcmSQUARE, (32 + 64) / 128.0},
        {"x ", 16, 20, kvclcmSQUARE, 1},
        {"  ", 16, 4096, kvclcmROUND, 0},
        {"xxxx", 16, 4096, kvclcmBUTT, 1},
    };
    for (const auto& t : cases) {
        TStroke s;
        s.Width = t.Width;
        s.Cap = t.Cap;
        s.Path = {{10 * 256 + 37, 40 * 256 + 91}, {180 * 256 + 201, 40 * 256 + 91}};
        const double line = double(InkOf(s, 200, 80));
        s.Pattern = t.Pattern;
        s.Step = t.Step;
        const double ink = double(InkOf(s, 200, 80));
        EXPECT_NEAR(ink, line * t.Share, 0.01 * line + 255 * 4) << '"' << t.Pattern << "\", cap " << int(t.Cap);
    }
}

// The cases of a pattern drawn as its line that a user meets at its edges: the share carried through a
// recording, an all-blank pattern under caps far wider than the canvas (no ink, one look at the pattern), and a
// line sheared so that its 4,000-pixel round caps lie along it and its band is 0.4 pixel high, whose 1/128-pixel
// dashes ink what the band inks.
TEST(DashInk, FinePatternEdges) {
    TStroke s;
    s.Pattern = "x  ";
    s.Step = 24;
    s.Width = 6 * 256;
    s.Cap = kvclcmROUND;
    MatrixRotate(s.Matrix, 30);
    s.Matrix.m4 = 1000;
    s.Path = {{10 * 256, 10 * 256 + 7}, {90 * 256 + 3, 60 * 256}, {20 * 256, 90 * 256}};
    TKelvoVectorCanvas direct;
    Draw(direct, s, 120, 100);
    ASSERT_GT(InkOf(direct), 255u * 100);
    TKelvoVectorCanvas recorder;
    recorder.SetSize(120, 100, kvcrmCOLORINTENSITY);
    recorder.BeginShape();
    Draw(recorder, s, 120, 100);
    TKelvoVectorCanvasShape* shape = recorder.EndShape();
    std::fill(recorder.GetBuffer(), recorder.GetBuffer() + 120 * 100, 0u);
    recorder.DrawShape(shape);
    delete shape;
    EXPECT_TRUE(std::equal(direct.GetBuffer(), direct.GetBuffer() + 120 * 100, recorder.GetBuffer()));

    TStroke blank;
    blank.Pattern = "  ";
    blank.Step = 16;
    blank.Width = 20000 * 256;
    blank.Cap = kvclcmROUND;
    blank.Path = MiddleLine(400);
    TKelvoVectorCanvas c;
    Draw(c, blank, 200, 200);
    EXPECT_EQ(InkOf(c), 0u);
    EXPECT_EQ(c.GetStrokedDashCount(), 0);

    TStroke sheared;
    sheared.Matrix = {1, 0, 0.9999f, 0.0001f, 0, 0};
    sheared.Width = 4000 * 256;
    sheared.Cap = kvclcmROUND;
    // At y = 25 pixels on the canvas, from 300 pixels left of it to 300 beyond it.
    sheared.Path = {{(-249975 - 300) * 256, 250000 * 256}, {(-249975 + 500) * 256, 250000 * 256}};
    const double band = double(InkOf(sheared, 200, 200));
    sheared.Pattern = "x ";
    sheared.Step = 2;
    EXPECT_GT(band, 255.0 * 200 * 0.3);
    EXPECT_NEAR(double(InkOf(sheared, 200, 200)), band, 0.02 * band);
}

// The same stroke on a canvas grown by 37 pixels on every side, its matrix moved along, gives the same pixels in
// the window they share: what the dash walk leaves out for being beyond the canvas never reaches it. The window's
// first row and column are left out: pixel indices truncate toward zero, so the small canvas folds what lies up to
// a pixel above and left of it into them, and moving the matrix changes the rounding of its singles, by a few
// levels on the lines' edges, and more under matrices that magnify twentyfold or more, which are left out; grown
// right and down only, the same pixels exactly. Coarse patterns under random matrices, widths and far points, in
// the anti-aliased mode (the draft mode's whole pixels flip with that rounding), with the line that once changed by
// 67 levels on 30 pixels.
TEST(DashInk, PixelsDoNotDependOnTheCanvasSize) {
    const bool Shortcuts = getenv("FULLWALK") == nullptr;
    constexpr int32_t size = 100, grow = 37;
    std::vector<TStroke> strokes;
    {
        TStroke s;
        s.Pattern = "xx  ";
        s.Step = 64;
        s.Width = 18 * 256;
        s.Path = {{12784, 26481}, {13507, -10828}};
        strokes.push_back(s);
    }
    std::mt19937 random(62);
    auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(random); };
    const char* patterns[] = {"x ", "xx  ", "x  xx ", " x", "xxx ", "x x   ", "x", "   x ", "x         "};
    for (int i = 0; i < 400; ++i) {
        TStroke s;
        s.Pattern = patterns[random() % 9];
        s.Cap = TKelvoVectorCanvasLineCapMode(random() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(random() % 5);
        s.NonZero = random() % 4 != 0;
        const double scale = std::exp(uniform(std::log(0.05), std::log(100.0)));
        switch (random() % 3) {
        case 0:
            MatrixScale(s.Matrix, float(scale), float(scale));
            break;
        case 1:
            MatrixRotate(s.Matrix, float(uniform(0, 360)));
            MatrixScale(s.Matrix, float(scale), float(scale * uniform(0.2, 1)));
            break;
        default:
            s.Matrix = {float(scale * uniform(-1, 1)),
                        float(scale * uniform(-1, 1)),
                        float(scale * uniform(-1, 1)),
                        float(scale * uniform(-1, 1)),
                        0,
                        0};
        }
        s.Matrix.m4 = float(uniform(-20, 120) * 256);
        s.Matrix.m5 = float(uniform(-20, 120) * 256);
        // Widths of 1 to 300 pixels on the canvas, and characters of 1/8 to 40 pixels there (a step of a few units
        // under the magnifying matrices).
        s.Width = int32_t(std::exp(uniform(0, std::log(300.0))) * 256 / scale);
        s.Step = std::max(1, int32_t(std::exp(uniform(std::log(0.125), std::log(40.0))) * 256 / scale));
        TKelvoVectorCanvasMatrix inverse;
        MatrixInvert(inverse, s.Matrix);
        const int points = 2 + int(random() % 4);
        for (int k = 0; k < points; ++k) {
            // Around the canvas, some far beyond it: up to 50 canvas sizes away.
            const double reach = random() % 3 == 0 ? 5000 : 150;
            float x = float(uniform(-reach, reach) * 256), y = float(uniform(-reach, reach) * 256);
            MatrixApplyF(inverse, x, y);
            s.Path.emplace_back(int32_t(std::clamp(x, -2e9f, 2e9f)), int32_t(std::clamp(y, -2e9f, 2e9f)));
        }
        strokes.push_back(s);
    }
    int32_t differing = 0, inked = 0;
    for (size_t i = 0; i < strokes.size(); ++i) {
        const TStroke& s = strokes[i];
        TKelvoVectorCanvas small, large, wider;
        Draw(small, s, size, size, Shortcuts);
        Draw(large, s, size + 2 * grow, size + 2 * grow, Shortcuts, grow);
        // Grown right and down only, the matrix unmoved: the same pixels exactly.
        Draw(wider, s, size + grow, size + grow, Shortcuts);
        const std::string name = "stroke " + std::to_string(i) + ": \"" + s.Pattern + "\" at step " +
                                 std::to_string(s.Step) + ", width " + std::to_string(s.Width);
        int32_t worst = 0, pixels = 0, changed = 0;
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x) {
                const uint32_t a = small.GetBuffer()[y * size + x];
                const uint32_t b = large.GetBuffer()[(y + grow) * (size + 2 * grow) + x + grow];
                changed += a != wider.GetBuffer()[y * (size + grow) + x];
                if (a != b && x > 0 && y > 0) {
                    ++pixels;
                    worst = std::max(worst, std::abs(int32_t(a >> 24) - int32_t(b >> 24)));
                }
            }
        inked += InkOf(small) > 0;
        EXPECT_EQ(changed, 0) << name;
        // Under the strongest matrices a single's rounding moves a point by a good part of a pixel.
        const double scale =
            std::sqrt(std::fabs(double(s.Matrix.m0) * s.Matrix.m3 - double(s.Matrix.m1) * s.Matrix.m2));
        if (scale > 20)
            continue;
        differing += worst > 8;
        EXPECT_LE(worst, 8) << name << ", " << pixels << " pixels differ";
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 100);
}

// The quick paths against the plain rule: a few hundred dashed strokes, drawn as they are and by the walk with its
// shortcuts turned off, which visits and strokes every dash however far from the canvas and cuts fine patterns into
// dashes. A walked pattern gives the full walk's pixels: no dash is lost or moved by the jumps over the dashes out
// of reach. A pattern drawn as its line (one stroke where the full walk strokes many) inks the line at least at
// the pattern's share of dash characters, and no more than the line: the full walk is no measure there, its dashes
// of a few units taking the directions of their rounded ends and fanning out over the gaps of a wide line, and
// overlapping caps counting again in every pixel along the line's sides.
TEST(DashInk, QuickPathsInkNoLessThanTheFullWalk) {
    constexpr int32_t w = 64, h = 48;
    std::mt19937 random(6204);
    auto uniform = [&](double A, double B) { return std::uniform_real_distribution<double>(A, B)(random); };
    const char* patterns[] = {"x ", "xx  ", "x  xx ", " x", "xxx ", "x x   ", "x       ", "   x "};
    int32_t exact = 0, fine = 0, compared = 0;
    for (int i = 0; i < 300; ++i) {
        TStroke s;
        s.Pattern = patterns[random() % 8];
        s.Cap = TKelvoVectorCanvasLineCapMode(random() % 3);
        s.Join = TKelvoVectorCanvasLineJoinMode(random() % 5);
        s.NonZero = random() % 4 != 0;
        // Widths of 1/8 to 16,384 pixels, steps of 1 to 2,048 units.
        s.Width = std::max(32, int32_t(std::exp(uniform(std::log(32.0), std::log(16384.0 * 256)))));
        s.Step = std::max(1, int32_t(std::exp(uniform(0, std::log(2048.0)))));
        const int kind = int(random() % 5);
        double scale = 1;
        if (kind == 1) {
            scale = std::exp(uniform(std::log(0.1), std::log(10.0)));
            MatrixScale(s.Matrix, float(scale), float(scale));
        } else if (kind == 2) {
            MatrixRotate(s.Matrix, float(uniform(0, 360)));
        } else if (kind == 3) {
            s.Matrix = {1, 0, float(uniform(-2, 2)), 1, 0, 0};
        } else if (kind == 4) {
            s.Matrix = {
                float(uniform(-2, 2)), float(uniform(-2, 2)), float(uniform(-2, 2)), float(uniform(-2, 2)), 0, 0};
        }
        s.Matrix.m4 = float(uniform(-10, 70) * 256);
        s.Matrix.m5 = float(uniform(-10, 60) * 256);
        TKelvoVectorCanvasMatrix inverse;
        MatrixInvert(inverse, s.Matrix);
        // Points near the canvas or up to 2^16 pixels beyond it, the path kept to some 20,000 pattern characters
        // so that the full walk stays quick.
        const double farthest = std::min(65536.0, 20000.0 * s.Step / 256 / 4);
        const int points = 2 + int(random() % 3);
        for (int k = 0; k < points; ++k) {
            const double reach = random() % 3 == 0 ? farthest : std::min(farthest, 80.0);
            float x = float(uniform(-reach, reach) * 256 + 32 * 256),
                  y = float(uniform(-reach, reach) * 256 + 24 * 256);
            MatrixApplyF(inverse, x, y);
            s.Path.emplace_back(int32_t(std::clamp(x, -2e9f, 2e9f)), int32_t(std::clamp(y, -2e9f, 2e9f)));
        }
        TKelvoVectorCanvas quick, full;
        Draw(quick, s, w, h, true);
        Draw(full, s, w, h, false);
        ++compared;
        const std::string name = "stroke " + std::to_string(i) + ": \"" + s.Pattern + "\" at step " +
                                 std::to_string(s.Step) + ", width " + std::to_string(s.Width) + ", cap " +
                                 std::to_string(int(s.Cap)) + ", matrix kind " + std::to_string(kind);
        // Under the matrices that keep angles, the period on the canvas is at least the pattern's length times the
        // scale, and at most sqrt 2 times that, along a diagonal; elsewhere either may hold.
        const double period = double(s.Pattern.size()) * s.Step * scale;
        // A stroke so wide that it sweeps its dashes over each other is drawn at its share, as a fine one is.
        const bool swept = SweptStroke(s.Width, s.Pattern.size(), s.Step);
        const bool known = kind <= 2, coarse = known && period >= 256 && !swept;
        const bool thin = known && (period * std::sqrt(2.0) < 256 || swept);
        const bool same = std::equal(quick.GetBuffer(), quick.GetBuffer() + w * h, full.GetBuffer());
        if (coarse || (!thin && same)) {
            exact += coarse;
            EXPECT_TRUE(same) << name << ", ink " << InkOf(quick) << " against " << InkOf(full);
        } else {
            fine += thin;
            TStroke undashed = s;
            undashed.Pattern.clear();
            const double line = double(InkOf(undashed, w, h));
            const double dashes =
                double(std::count(s.Pattern.begin(), s.Pattern.end(), 'x')) / double(s.Pattern.size());
            // The weight's and the blend's truncation take up to a level from a pixel.
            EXPECT_GE(double(InkOf(quick)), line * dashes * 0.97 - 255 * 2) << name;
            // A polyline whose segments are fine and coarse by turns walks the coarse ones, whose caps may stand
            // out of the line's joins as the full walk's do.
            EXPECT_LE(InkOf(quick), std::max(uint64_t(line), InkOf(full))) << name;
        }
    }
    EXPECT_GT(fine, 40);
    EXPECT_GT(exact, 40);
    EXPECT_EQ(compared, 300);
}

// A polyline whose segments the matrix maps to different scales: across and back along x, where "xx  " has a period
// of 1.25 pixels, and down along y between, squashed tenfold to a period of 0.125 pixel. The middle segment is drawn
// as its line at the pattern's half share, one stroke for its 400 dashes; the walk goes on after it with the phase
// it would have had, so the last segment's dashes are the full walk's, pixel for pixel, away from the turn.
TEST(DashInk, FineSegmentsAmongCoarseOnesInkTheirShareAndKeepThePhase) {
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmSQUARE, kvclcmROUND}) {
        TStroke s;
        s.Pattern = "xx  ";
        s.Step = 80;
        s.Width = 20 * 256; // 2 pixels across the x segments, 20 across the y one
        s.Cap = cap;
        s.Matrix = {1, 0, 0, 0.1f, 0, 0};
        s.Path = {{10 * 256 + 77, 100 * 256},
                  {70 * 256 + 5, 100 * 256},
                  {70 * 256 + 5, 600 * 256 + 131},
                  {5 * 256 + 200, 600 * 256 + 131}};
        TKelvoVectorCanvas quick, full, line;
        Draw(quick, s, 100, 80);
        const int64_t dashes = quick.GetStrokedDashCount();
        Draw(full, s, 100, 80, false);
        TStroke undashed = s;
        undashed.Pattern.clear();
        Draw(line, undashed, 100, 80);
        const std::string name = "cap " + std::to_string(int(cap));
        EXPECT_LE(dashes, 2 * 55) << name;
        EXPECT_GT(full.GetStrokedDashCount(), 400) << name;
        // The last segment, along y = 60, away from the turn at x = 70.
        int32_t differing = 0;
        uint64_t lastInk = 0;
        for (int32_t y = 56; y < 65; ++y)
            for (int32_t x = 0; x < 55; ++x) {
                differing += quick.GetBuffer()[y * 100 + x] != full.GetBuffer()[y * 100 + x];
                lastInk += quick.GetBuffer()[y * 100 + x] >> 24;
            }
        EXPECT_EQ(differing, 0) << name;
        EXPECT_GT(lastInk, 255u * 2 * 20) << name;
        // The middle segment, away from its ends: half its line's ink, and a square or round cap's share on top, at
        // most the line.
        uint64_t band = 0, lineBand = 0;
        for (int32_t y = 15; y < 55; ++y)
            for (int32_t x = 55; x < 86; ++x) {
                band += quick.GetBuffer()[y * 100 + x] >> 24;
                lineBand += line.GetBuffer()[y * 100 + x] >> 24;
            }
        EXPECT_GT(lineBand, 255u * 20 * 40 * 9 / 10) << name;
        EXPECT_GE(double(band), 0.5 * double(lineBand) - 255 * 2) << name;
        EXPECT_LE(band, lineBand) << name;
        if (cap == kvclcmBUTT) {
            EXPECT_LE(double(band), 0.51 * double(lineBand)) << name;
        }
    }
}

// A run drawn at its share moves the pattern's phase by the steps it spans, taken modulo the period: 20,000 segments
// across the whole coordinate range along x, squashed a thousandfold, far below the canvas, then a walked segment up
// onto it. Its dashes are those after a run of one segment of the same phase, 224 steps (each long segment spans
// 2^32 - 1, so the run -20,000 modulo the period of 256); and carried step by step, the phase would take hours.
TEST(DashInk, ALongFineRunCarriesThePhase) {
    constexpr int32_t w = 100, h = 60, far = INT32_MAX;
    constexpr int32_t y = 6000 * 256;
    auto draw = [&](TKelvoVectorCanvas& C, const TPath& Run) {
        TStroke s;
        s.Pattern = "x ";
        s.Step = 128;
        // 4 pixels wide on the canvas, not so wide against its characters that its dashes would sweep over each
        // other and be drawn as their line.
        s.Width = 4000 * 256;
        s.Join = kvcljmBEVEL;
        // -far on the canvas at x = 50 pixels; along y a period is a pixel.
        s.Matrix = {0.001f, 0, 0, 1, float(50 * 256 + double(far) * 0.001), 0};
        s.Path = Run;
        s.Path.emplace_back(-far, 30 * 256 + 77);
        Draw(C, s, w, h);
    };
    TPath zigzag;
    for (int32_t i = 0; i <= 20000; ++i)
        zigzag.emplace_back(i % 2 ? far : -far, y);
    TKelvoVectorCanvas longRun, shortRun;
    draw(longRun, zigzag);
    draw(shortRun, {{-far + 223, y}, {-far, y}});
    EXPECT_GT(InkOf(shortRun), 255u * 40);
    EXPECT_TRUE(std::equal(longRun.GetBuffer(), longRun.GetBuffer() + w * h, shortRun.GetBuffer()));
    // Another phase, half a period on, draws other dashes.
    TKelvoVectorCanvas other;
    draw(other, {{-far + 223 + 128, y}, {-far, y}});
    EXPECT_FALSE(std::equal(other.GetBuffer(), other.GetBuffer() + w * h, shortRun.GetBuffer()));
}

// Where a run of segments drawn at the pattern's share meets a walked dash, neither takes a cap, which would stand
// out of the line's join there. "xxxx" at step 50 has a period of 200 units: finer than a pixel along x, and walked
// along the diagonal between, where it is one dash. So the stroke is three pieces without joins, their ends at the
// turns butt: between the path's ends, the pixels of the three segments drawn as lines of their own with butt caps
// in one Render. The path's own ends keep their caps, inking beyond them what the undashed line inks.
TEST(DashInk, FineRunsMeetWalkedDashesWithoutCaps) {
    constexpr int32_t w = 120, h = 90;
    const TPath path = {{10 * 256 + 77, 30 * 256 + 51},
                        {50 * 256 + 26, 30 * 256 + 51},
                        {80 * 256 + 26, 60 * 256 + 51},
                        {110 * 256 + 101, 60 * 256 + 51}};
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmSQUARE, kvclcmROUND}) {
        TStroke s;
        s.Pattern = "xxxx";
        s.Step = 50;
        s.Width = 12 * 256 + 40;
        s.Cap = cap;
        s.Join = kvcljmBEVEL;
        s.Path = path;
        TKelvoVectorCanvas quick, line, pieces;
        Draw(quick, s, w, h);
        TStroke undashed = s;
        undashed.Pattern.clear();
        Draw(line, undashed, w, h);
        pieces.SetSize(w, h, kvcrmCOLORINTENSITY);
        std::fill(pieces.GetBuffer(), pieces.GetBuffer() + w * h, 0u);
        pieces.SetWinding(true);
        pieces.SetColor(0xFFFFFFFF);
        pieces.SetStyleMode(kvcsmLINE);
        pieces.SetLineWidth(s.Width);
        pieces.SetLineCapMode(kvclcmBUTT);
        for (size_t i = 1; i < path.size(); ++i) {
            pieces.MoveTo(path[i - 1].first, path[i - 1].second);
            pieces.LineTo(path[i].first, path[i].second);
        }
        pieces.Render();
        const std::string name = "cap " + std::to_string(int(cap));
        EXPECT_LE(quick.GetStrokedDashCount(), 3) << name;
        int32_t differing = 0;
        uint64_t startInk[2] = {}, endInk[2] = {};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t q = quick.GetBuffer()[y * w + x] >> 24;
                if (x >= 12 && x < 109)
                    differing += std::abs(int32_t(q) - int32_t(pieces.GetBuffer()[y * w + x] >> 24)) > 8;
                if (x < 10) {
                    startInk[0] += q;
                    startInk[1] += line.GetBuffer()[y * w + x] >> 24;
                } else if (x > 110) {
                    endInk[0] += q;
                    endInk[1] += line.GetBuffer()[y * w + x] >> 24;
                }
            }
        EXPECT_EQ(differing, 0) << name;
        EXPECT_GT(startInk[1], 255u * 20) << name;
        EXPECT_NEAR(double(startInk[0]), double(startInk[1]), 0.02 * double(startInk[1])) << name;
        EXPECT_NEAR(double(endInk[0]), double(endInk[1]), 0.02 * double(endInk[1])) << name;
    }
}

// A dash run across pattern characters keeps a point at a boundary within it, so its pieces join though the walk's
// rounding alone turns them. Their offsets, truncated to whole units, then cross far along the dash: a miter there,
// or the miter's fallback pushing both offset points 4 half widths along, drew a spur from each dash, a fine line
// across the canvas under this magnifying matrix. No pixel beside the segment lies further from it than the stroke's
// half width and a pixel, under either rule and every miter mode, and the full walk draws the same.
TEST(DashInk, ARunOfDashCharactersHasNoSpur) {
    const struct {
        const char* Pattern;
        int32_t Step, Width;
        TKelvoVectorCanvasLineInnerJoinMode Inner;
        TKelvoVectorCanvasMatrix Matrix;
        TPath Path;
    } cases[] = {
        {"xx  ",
         51,
         2104,
         kvclijmBEVEL,
         {5.29255819f, 1.64997733f, -1.64997733f, 5.29255819f, 20832.8281f, 12202.834f + 40 * 256},
         {{-1753, -1592}, {-1782, -2713}}},
        // A steep dash, whose spur runs mostly along y.
        {"xxx ",
         61,
         3516,
         kvclijmBEVEL,
         {-4.71412039f, 1.66335797f, -1.66335797f, -4.71412039f, 21918.1445f, 4044.9519f},
         {{622, 1147}, {405, -72}}},
        // Inner miters, whose joins are placed from the miters worked out ahead.
        {"xx ",
         52,
         5489,
         kvclijmMITER,
         {2.54300761f, 1.46817243f, -1.46817243f, 2.54300761f, 19741.9805f, 20063.291f},
         {{-726, -2965}, {-1673, -1701}}},
    };
    for (const auto& t : cases)
        for (const bool nonZero : {false, true})
            for (const TKelvoVectorCanvasLineJoinMode join : {kvcljmMITER, kvcljmMITERREVERT, kvcljmMITERROUND}) {
                TStroke s;
                s.Pattern = t.Pattern;
                s.Step = t.Step;
                s.Width = t.Width;
                s.Join = join;
                s.NonZero = nonZero;
                s.Matrix = t.Matrix;
                s.Path = t.Path;
                TKelvoVectorCanvas c, full;
                c.SetLineInnerJoinMode(t.Inner);
                full.SetLineInnerJoinMode(t.Inner);
                Draw(c, s, 100, 100);
                Draw(full, s, 100, 100, false);
                double ax = 0, ay = 0, bx = 0, by = 0;
                auto map = [&](const std::pair<int32_t, int32_t>& P, double& X, double& Y) {
                    X = (s.Matrix.m0 * P.first + s.Matrix.m2 * P.second + s.Matrix.m4) / 256;
                    Y = (s.Matrix.m1 * P.first + s.Matrix.m3 * P.second + s.Matrix.m5) / 256;
                };
                map(s.Path[0], ax, ay);
                map(s.Path[1], bx, by);
                const double reach = s.Width / 2.0 * std::hypot(s.Matrix.m0, s.Matrix.m1) / 256 + 1.5;
                int32_t far = 0;
                for (int32_t y = 0; y < 100; ++y)
                    for (int32_t x = 0; x < 100; ++x) {
                        // Across the segment and beyond its ends, by at most the half width: the path's last dash
                        // ends a few steps after the dash's last boundary there, so its cap turns as that short
                        // piece does.
                        const double px = x + 0.5 - ax, py = y + 0.5 - ay, dx = bx - ax, dy = by - ay;
                        const double length = std::hypot(dx, dy), along = (px * dx + py * dy) / length;
                        const double across = std::fabs(px * dy - py * dx) / length;
                        const double beyond = std::max({-along, along - length, 0.0});
                        far += (c.GetBuffer()[y * 100 + x] >> 24) != 0 && (across > reach || beyond > reach);
                    }
                const std::string name = std::string("\"") + t.Pattern + "\" at step " + std::to_string(t.Step) +
                                         (nonZero ? ", non-zero" : ", even-odd") + ", join " + std::to_string(join);
                EXPECT_GT(InkOf(c), 255u * 300) << name;
                EXPECT_EQ(far, 0) << name;
                EXPECT_TRUE(std::equal(c.GetBuffer(), c.GetBuffer() + 100 * 100, full.GetBuffer())) << name;
            }
}

// Dashes beside the canvas, parallel to its edge: only their sides reach into the canvas, their caps lie far beyond
// it. They ink what the full walk inks.
TEST(DashInk, ADashReachingTheCanvasOnlyWithItsSide) {
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmSQUARE, kvclcmROUND}) {
        TStroke s;
        s.Pattern = "xxxxxxxx ";
        s.Step = 256 * 10;
        s.Width = 2 * (300 * 256 + 10 * 256 + 77);
        s.Cap = cap;
        s.Path = {{-2000 * 256, -300 * 256}, {2000 * 256, -300 * 256 + 3}};
        const uint64_t quick = InkOf(s, 100, 60), full = InkOf(s, 100, 60, false);
        s.Pattern.clear();
        const uint64_t line = InkOf(s, 100, 60);
        EXPECT_GT(line, 255u * 100 * 9);
        EXPECT_GT(quick, 255u * 100 * 5) << "cap " << int(cap);
        EXPECT_EQ(quick, full) << "cap " << int(cap);
    }
}

// A polyline far beyond the coordinate range's half, recorded and drawn under a matrix that brings it onto the
// canvas, draws what the direct render draws; and triangles reaching far beyond the canvas under a magnifying
// matrix fill what the same triangles cut to the canvas in doubles fill.
TEST(DashInk, FarOutlinesKeepTheirInk) {
    {
        TStroke s;
        s.Width = 2097152 * 256;
        s.Path = {{-INT32_MAX, 0}, {INT32_MAX, 0}};
        s.Matrix = {1e-5f, 0, 0, 1e-5f, 0, 0};
        TKelvoVectorCanvas direct;
        Draw(direct, s, 200, 200);
        EXPECT_GT(InkOf(direct), 255u * 800);
        TKelvoVectorCanvas recorder;
        recorder.SetSize(200, 200, kvcrmCOLORINTENSITY);
        recorder.BeginShape();
        s.Matrix = {1, 0, 0, 1, 0, 0};
        Draw(recorder, s, 200, 200);
        TKelvoVectorCanvasShape* shape = recorder.EndShape();
        std::fill(recorder.GetBuffer(), recorder.GetBuffer() + 200 * 200, 0u);
        recorder.Matrix = {1e-5f, 0, 0, 1e-5f, 0, 0};
        recorder.DrawShape(shape);
        delete shape;
        EXPECT_EQ(InkOf(recorder), InkOf(direct));
    }
    const std::array<std::array<double, 6>, 2> triangles = {{
        {0.5, 0.5, 100000, 390625, 0.5, 1.9},
        {0.5, 0.5, 100000, 390625, -390625, 100000},
    }};
    for (const auto& t : triangles) {
        TKelvoVectorCanvas far;
        far.SetSize(200, 200, kvcrmCOLORINTENSITY);
        std::fill(far.GetBuffer(), far.GetBuffer() + 200 * 200, 0u);
        far.SetWinding(true);
        far.SetColor(0xFFFFFFFF);
        far.Matrix = {100, 0, 0, 100, 0, 0};
        far.MoveTo(int32_t(t[0] * 256), int32_t(t[1] * 256));
        far.LineTo(int32_t(t[2] * 256), int32_t(t[3] * 256));
        far.LineTo(int32_t(t[4] * 256), int32_t(t[5] * 256));
        far.Render();
        // The triangle on the canvas, in pixels, cut to the canvas's square.
        std::vector<std::pair<double, double>> poly;
        for (int k = 0; k < 3; ++k)
            poly.emplace_back(int32_t(t[2 * k] * 256) * 100.0 / 256, int32_t(t[2 * k + 1] * 256) * 100.0 / 256);
        for (int side = 0; side < 4; ++side) {
            auto inside = [&](const std::pair<double, double>& p) {
                return side == 0   ? p.first >= 0
                       : side == 1 ? p.first <= 200
                       : side == 2 ? p.second >= 0
                                   : p.second <= 200;
            };
            auto cut = [&](const std::pair<double, double>& a, const std::pair<double, double>& b) {
                const double edge = side % 2 == 0 ? 0 : 200;
                const double t =
                    side < 2 ? (edge - a.first) / (b.first - a.first) : (edge - a.second) / (b.second - a.second);
                return std::make_pair(a.first + (b.first - a.first) * t, a.second + (b.second - a.second) * t);
            };
            std::vector<std::pair<double, double>> out;
            for (size_t k = 0; k < poly.size(); ++k) {
                const auto &a = poly[(k + poly.size() - 1) % poly.size()], &b = poly[k];
                if (inside(b)) {
                    if (!inside(a))
                        out.push_back(cut(a, b));
                    out.push_back(b);
                } else if (inside(a)) {
                    out.push_back(cut(a, b));
                }
            }
            poly.swap(out);
        }
        TKelvoVectorCanvas near;
        near.SetSize(200, 200, kvcrmCOLORINTENSITY);
        std::fill(near.GetBuffer(), near.GetBuffer() + 200 * 200, 0u);
        near.SetWinding(true);
        near.SetColor(0xFFFFFFFF);
        for (size_t k = 0; k < poly.size(); ++k)
            if (k == 0)
                near.MoveTo(int32_t(std::lround(poly[k].first * 256)), int32_t(std::lround(poly[k].second * 256)));
            else
                near.LineTo(int32_t(std::lround(poly[k].first * 256)), int32_t(std::lround(poly[k].second * 256)));
        near.Render();
        EXPECT_GT(InkOf(near), 255u * 2000);
        EXPECT_NEAR(double(InkOf(far)), double(InkOf(near)), 0.005 * double(InkOf(near)));
    }
}

// A fine pattern's line shares its Render with fills: a triangle drawn before it, its path left open, and a
// rectangle drawn after it, across it. The triangle and the rectangle ink what they ink alone, the rectangle fully
// where the line crosses it (the weighted winding adds to its own under the non-zero rule), and the line alone
// inks its share; the next Render, of the triangle alone, draws it as before.
TEST(DashInk, FinePatternsShareARenderWithFills) {
    constexpr int32_t w = 120, h = 60;
    auto triangle = [](TKelvoVectorCanvas& C) {
        C.SetStyleMode(kvcsmFILL);
        C.MoveTo(5 * 256 + 30, 5 * 256 + 70);
        C.LineTo(40 * 256 + 9, 12 * 256 + 200);
        C.LineTo(12 * 256 + 111, 50 * 256 + 3);
    };
    auto rectangle = [](TKelvoVectorCanvas& C) {
        C.SetStyleMode(kvcsmFILL);
        C.MoveTo(70 * 256 + 40, 10 * 256 + 9);
        C.LineTo(100 * 256 + 3, 10 * 256 + 9);
        C.LineTo(100 * 256 + 3, 50 * 256 + 130);
        C.LineTo(70 * 256 + 40, 50 * 256 + 130);
        C.ClosePath();
    };
    auto line = [](TKelvoVectorCanvas& C) {
        C.SetStyleMode(kvcsmLINE);
        C.SetLineWidth(6 * 256);
        C.LinePattern = "x   ";
        C.LinePatternStep = 16;
        C.MoveTo(50 * 256 + 7, 30 * 256 + 100);
        C.LineTo(115 * 256 + 7, 30 * 256 + 100);
    };
    auto canvas = [&](TKelvoVectorCanvas& C) {
        C.SetSize(w, h, kvcrmCOLORINTENSITY);
        std::fill(C.GetBuffer(), C.GetBuffer() + w * h, 0u);
        C.SetWinding(true);
        C.SetColor(0xFFFFFFFF);
    };
    TKelvoVectorCanvas all, alone;
    canvas(all);
    triangle(all);
    line(all);
    rectangle(all);
    all.Render();
    canvas(alone);
    triangle(alone);
    rectangle(alone);
    alone.Render();
    int32_t lineOnly = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t a = all.GetBuffer()[y * w + x] >> 24, b = alone.GetBuffer()[y * w + x] >> 24;
            if (x < 48 || (x >= 71 && x < 100)) {
                ASSERT_EQ(a, b) << "pixel " << x << ", " << y;
            } else if (x >= 52 && x < 69 && y >= 28 && y <= 32) {
                // The 6-pixel line, a quarter of it dashes.
                EXPECT_NEAR(double(a), 254 / 4.0, 2) << "pixel " << x << ", " << y;
                ++lineOnly;
            }
        }
    EXPECT_EQ(lineOnly, 17 * 5);
    std::fill(all.GetBuffer(), all.GetBuffer() + w * h, 0u);
    std::fill(alone.GetBuffer(), alone.GetBuffer() + w * h, 0u);
    triangle(all);
    all.Render();
    triangle(alone);
    alone.Render();
    EXPECT_TRUE(std::equal(all.GetBuffer(), all.GetBuffer() + w * h, alone.GetBuffer()));
}

// The rows a fine pattern's line inks inside its band: a uniform grey at least the pattern's share of full ink (its
// weight is rounded up, never down), each segment's share capped at full ink on its own before the polyline's
// segments are averaged (square caps that close the gaps along x do not make up for the gaps they leave along the
// diagonal), and under a matrix that shears the width along the line, the pattern's period measured across it: a
// 300-unit period whose dashes lie 212 units apart on the canvas is fine, and drawn as the grey band.
TEST(DashInk, FinePatternBandsInkAtLeastTheirShare) {
    const struct {
        const char* Pattern;
        int32_t Step, Width;
        TKelvoVectorCanvasLineCapMode Cap;
        TKelvoVectorCanvasMatrix Matrix;
        bool Diagonal; // the path turns down at 45 degrees after x = 100
        double Share;
    } cases[] = {
        {"x  ", 16, 12 * 256, kvclcmBUTT, {1, 0, 0, 1, 0, 0}, false, 1 / 3.0},
        {"xx     ", 8, 12 * 256, kvclcmBUTT, {1, 0, 0, 1, 0, 0}, false, 2 / 7.0},
        {"x    x   ", 10, 12 * 256, kvclcmBUTT, {1, 0, 0, 1, 0, 0}, false, 2 / 9.0},
        {"x ", 90, 110, kvclcmSQUARE, {1, 0, 0, 1, 0, 0}, true, (1 + (90 * 1.41421356 + 110) / (180 * 1.41421356)) / 2},
        {"x ", 150, 12 * 256, kvclcmBUTT, {1, 0, 1, 1, 0, 0}, false, 0.5},
        {"x       ", 16, 100, kvclcmROUND, {1, 0, 0, 1, 0, 0}, false, (16 + 100 * 3.14159265 / 4) / 128},
    };
    for (const auto& t : cases) {
        TStroke s;
        s.Pattern = t.Pattern;
        s.Step = t.Step;
        s.Width = t.Width;
        s.Cap = t.Cap;
        s.Matrix = t.Matrix;
        s.Matrix.m4 = -float(t.Matrix.m2) * 40 * 256;
        // Along y = 40 pixels, the band's rows whole pixels; the diagonal as long again as the horizontal run.
        s.Path = {{-50 * 256, 40 * 256}, {100 * 256, 40 * 256}};
        if (t.Diagonal)
            s.Path.emplace_back(100 * 256 + 106 * 256, 40 * 256 + 106 * 256);
        TKelvoVectorCanvas c;
        Draw(c, s, 200, 200);
        const std::string name = std::string("\"") + t.Pattern + "\" at step " + std::to_string(t.Step);
        if (t.Width >= 4 * 256) {
            // The band's inner rows, away from its ends.
            uint32_t lo = 255, hi = 0;
            for (int32_t y = 40 - t.Width / 512 + 1; y < 40 + t.Width / 512 - 1; ++y)
                for (int32_t x = 10; x < 90; ++x) {
                    lo = std::min(lo, c.GetBuffer()[y * 200 + x] >> 24);
                    hi = std::max(hi, c.GetBuffer()[y * 200 + x] >> 24);
                }
            EXPECT_GE(double(lo), std::floor(255 * t.Share)) << name;
            EXPECT_LE(hi - lo, 1u) << name;
        } else {
            TStroke line = s;
            line.Pattern.clear();
            const double full = double(InkOf(line, 200, 200));
            EXPECT_NEAR(double(InkOf(c)), full * t.Share, full * 0.01 + 255) << name;
        }
    }
}

// The draft mode walks a fine pattern stretched to a period of a pixel, and coarser ones as they are: "x " at
// step 100 (a 200-unit period) draws what the full walk of "x " at step 128 draws, "x   " at step 80 (320 units)
// what its own full walk draws.
TEST(DashInk, DraftPatternsStretchOnlyBelowAPixel) {
    TStroke s;
    s.Mode = kvcrmDRAFT;
    s.Width = 3 * 256;
    s.Path = {{10 * 256 + 40, 20 * 256 + 77}, {110 * 256 + 3, 31 * 256 + 77}};
    TKelvoVectorCanvas quick, full;
    s.Pattern = "x ";
    s.Step = 100;
    Draw(quick, s, 120, 50);
    s.Step = 128;
    Draw(full, s, 120, 50, false);
    EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + 120 * 50, full.GetBuffer()));
    s.Pattern = "x   ";
    s.Step = 80;
    Draw(quick, s, 120, 50);
    Draw(full, s, 120, 50, false);
    EXPECT_GT(InkOf(full), 0u);
    EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + 120 * 50, full.GetBuffer()));
}

// Long strokes whose dashes the walk jumps over up to the canvas, ending on it or passing along its edge within a
// pixel or two of the outline, and a 400-pixel stroke of 10,000 dashes, short of the width at which they are drawn
// as their line: each the full walk's pixels, but for the first row and column, into which both fold what lies up
// to a pixel beyond the canvas, the full walk also that of dashes far along the line.
TEST(DashInk, StrokesNearTheCanvasKeepTheFullWalksPixels) {
    const struct {
        const char* Pattern;
        int32_t Step, Width;
        TKelvoVectorCanvasLineJoinMode Join;
        TKelvoVectorCanvasMatrix Matrix;
        TPath Path;
        int32_t W, H;
        TKelvoVectorCanvasLineCapMode Cap = kvclcmBUTT;
        bool NonZero = true;
        uint64_t Least = 255 * 4; // the full walk's ink at least
    } cases[] = {
        {"x       ", 48, 11995, kvcljmMITER, {1, 0, 0, 1, 0, 0}, {{-1088495, 6987}, {11458, 6987}}, 40, 30},
        {"x                  ",
         21,
         865,
         kvcljmMITER,
         {1, 0, 0, 1, 0, 0},
         {{-2069021, -29746}, {3266916, 53628}},
         40,
         30},
        {"x       ",
         48,
         1654,
         kvcljmMITER,
         {-0.942957461f, -0.33291319f, 0.33291319f, -0.942957461f, 0, 0},
         {{2229117, -752678}, {-19170, 1792}},
         40,
         30},
        {"x ",
         256,
         400 * 256,
         kvcljmMITER,
         {1, 0, 0, 1, 0, 0},
         {{-10000 * 256, 15 * 256 + 3}, {10000 * 256, 15 * 256 + 3}},
         40,
         30},
        // 600 pixels wide: its half width is 300 pixels along the line, but the matrix's stretch, over which
        // Crowded measures the narrowest width, is sqrt 2 under the identity.
        {"x ",
         256,
         600 * 256,
         kvcljmMITER,
         {1, 0, 0, 1, 0, 0},
         {{-10000 * 256, 15 * 256 + 3}, {10000 * 256, 15 * 256 + 3}},
         40,
         30},
        // Dashes run across characters, on segments that are neither along an axis nor steep: some of them reach
        // the canvas by no more than the turn the walk's rounding gives their pieces.
        {"xxxx  ",
         30,
         3523,
         kvcljmMITER,
         {1.73652434f, 3.40404868f, -3.40404868f, 1.73652434f, 23863.6484f, 4513.7417f},
         {{-546, -3836}, {-1577, -1666}},
         100,
         100,
         kvclcmBUTT,
         true,
         40},
        {"xx  ",
         57,
         6375,
         kvcljmMITERREVERT,
         {6.18633938f, 3.13896823f, -3.13896823f, 6.18633938f, 7086.24512f, 23532.4805f},
         {{2120, 797}, {4131, -741}},
         100,
         100,
         kvclcmBUTT,
         false},
        // A thin stroke magnified: a dash's pieces, their offsets truncated to different lengths, join 3 half widths
        // along the line, within the slack the spur test keeps, and only that join reaches the canvas.
        {"xx  ",
         8,
         978,
         kvcljmMITER,
         {10, 0, 0, 10, 0, 0},
         {{2020, 1419}, {2146, 1421}, {2273, 1587}, {2280, 1582}},
         60,
         50},
    };
    for (const auto& t : cases) {
        TStroke s;
        s.Pattern = t.Pattern;
        s.Step = t.Step;
        s.Width = t.Width;
        s.Join = t.Join;
        s.Matrix = t.Matrix;
        s.Path = t.Path;
        s.Cap = t.Cap;
        s.NonZero = t.NonZero;
        TKelvoVectorCanvas quick, full;
        Draw(quick, s, t.W, t.H);
        Draw(full, s, t.W, t.H, false);
        int32_t differing = 0;
        for (int32_t y = 1; y < t.H; ++y)
            for (int32_t x = 1; x < t.W; ++x)
                differing += quick.GetBuffer()[y * t.W + x] != full.GetBuffer()[y * t.W + x];
        EXPECT_GE(InkOf(full), t.Least) << '"' << t.Pattern << "\" at step " << t.Step;
        EXPECT_EQ(differing, 0) << '"' << t.Pattern << "\" at step " << t.Step << ", width " << t.Width;
    }
}

// A pattern under a matrix that shears the segment along itself, the width keeping its length: its dashes lie 300
// units apart on the canvas, and are walked, the full walk's pixels exactly.
TEST(DashInk, PatternsShearedAlongThemselvesAreWalked) {
    std::vector<TStroke> strokes;
    {
        TStroke s;
        s.Pattern = "x ";
        s.Step = 150;
        s.Width = 12 * 256;
        s.Matrix = {1, 1, 0, 1, 0, -30 * 256};
        s.Path = {{-50 * 256, 40 * 256}, {100 * 256, 40 * 256}};
        strokes.push_back(s);
    }
    for (const TStroke& s : strokes) {
        TKelvoVectorCanvas quick, full;
        Draw(quick, s, 100, 60);
        Draw(full, s, 100, 60, false);
        EXPECT_GT(InkOf(full), 0u);
        EXPECT_EQ(InkOf(quick), InkOf(full)) << "width " << s.Width;
        EXPECT_TRUE(std::equal(quick.GetBuffer(), quick.GetBuffer() + 100 * 60, full.GetBuffer()));
    }
}

// What a coarse pattern draws on the canvas does not depend on how far its path runs beyond it: a line 900 pixels
// wide on the canvas with "x " at 300-pixel characters, run 8,000 or 10,000 periods to the right; one 800 pixels
// wide with "x       " at pixel characters, run 10,000 or 20,000 pixels both ways; and an 800-pixel ring cut into
// 3,000 or 5,000 segments. Each is the plain walk's stripes, pixel for pixel, however many dashes the whole path
// holds, and costs no more than the dashes near the canvas.
TEST(DashInk, CoarsePatternsKeepTheirDashesHoweverLongThePath) {
    struct TPair {
        TStroke Short, Long;
        int32_t W, H;
    };
    std::vector<TPair> pairs;
    {
        TStroke s;
        s.Pattern = "x ";
        s.Width = 768;
        MatrixScale(s.Matrix, 300, 300);
        TStroke l = s;
        s.Path = {{0, 426}, {8000 * 256, 426}};
        l.Path = {{0, 426}, {10000 * 256, 426}};
        pairs.push_back({s, l, 1000, 1000});
    }
    {
        TStroke s;
        s.Pattern = "x       ";
        s.Width = 204800;
        TStroke l = s;
        s.Path = {{-10000 * 256, 100 * 256}, {10000 * 256, 100 * 256}};
        l.Path = {{-20000 * 256, 100 * 256}, {20000 * 256, 100 * 256}};
        pairs.push_back({s, l, 300, 200});
    }
    {
        TStroke s;
        s.Pattern = "xx  ";
        s.Step = 512;
        s.Width = 30 * 256;
        TStroke l = s;
        for (TStroke* t : {&s, &l}) {
            const int32_t n = t == &s ? 3000 : 5000;
            for (int32_t i = 0; i <= n; ++i) {
                const double a = 2 * 3.14159265358979 * i / n;
                t->Path.emplace_back(int32_t(std::lround((150 + 400 * std::cos(a)) * 256)),
                                     int32_t(std::lround((100 + 400 * std::sin(a)) * 256)));
            }
        }
        pairs.push_back({s, l, 300, 200});
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        const TPair& p = pairs[i];
        TKelvoVectorCanvas c;
        Draw(c, p.Long, p.W, p.H);
        const std::vector<uint32_t> quick(c.GetBuffer(), c.GetBuffer() + p.W * p.H);
        EXPECT_LE(c.GetStrokedDashCount(), 1000) << "pair " << i;
        EXPECT_EQ(quick, PixelsOf(p.Long, p.W, p.H, true)) << "pair " << i;
        if (i < 2) {
            EXPECT_EQ(quick, PixelsOf(p.Short, p.W, p.H)) << "pair " << i;
            // Stripes: a pixel of full ink and one of none in the middle row.
            const uint32_t* row = c.GetBuffer() + p.W * (p.H / 2);
            EXPECT_EQ(*std::max_element(row, row + p.W) >> 24, 254u) << "pair " << i;
            EXPECT_EQ(*std::min_element(row, row + p.W) >> 24, 0u) << "pair " << i;
        } else {
            EXPECT_EQ(PixelsOf(p.Short, p.W, p.H), PixelsOf(p.Short, p.W, p.H, true));
        }
    }
}

// The dash skips against the plain walk where a stroke beside the canvas still changes it. A line less than two
// pixels above the canvas, slanting right of it: its dashes' lines, cut into rows by truncating division, cross the
// top row's boundaries where they would cross them extended, well left of the dashes. And in the sub-pixel modes a
// dashed line running down beside the canvas touches rows that nothing on the canvas touches: each of their pixels
// takes the mean of its sub-pixels' coverage, none, as its alpha.
TEST(DashInk, StrokesBesideTheCanvasChangeItAsThePlainWalkDoes) {
    TStroke above;
    above.Pattern = "x ";
    above.Path = {{15360, -392}, {5120, -352}};
    EXPECT_EQ(PixelsOf(above, 40, 10, true), PixelsOf(above, 40, 10));
    EXPECT_EQ(InkOf(above, 40, 10), 6570u);
    // The same with every cap and wider strokes, the side of the line facing the canvas moved across the strip
    // above it a few units at a time.
    int32_t folded = 0;
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmSQUARE, kvclcmROUND})
        for (const int32_t width : {1, 8, 40, 200})
            for (int32_t shift = -40; shift <= 40; shift += 3) {
                TStroke s = above;
                s.Cap = cap;
                s.Width = width * 256;
                const int32_t y = -256 - width * 128 + shift;
                s.Path = {{60 * 256, y}, {20 * 256, y + 40}};
                const std::vector<uint32_t> plain = PixelsOf(s, 40, 10, true);
                EXPECT_EQ(PixelsOf(s, 40, 10), plain) << "cap " << int(cap) << ", width " << width << ", " << shift;
                folded += std::count(plain.begin(), plain.end(), 0u) < 40 * 10;
            }
    EXPECT_GT(folded, 20);
    for (const TKelvoVectorCanvasRenderingMode mode : {kvcrmRGB, kvcrmBGR}) {
        TStroke beside;
        beside.Pattern = "x ";
        beside.Mode = mode;
        beside.Background = 0xFF000000;
        beside.Path = {{5 * 256 + 40, 2 * 256 + 100}, {300 * 256, 2 * 256 + 100}, {300 * 256 + 77, 9 * 256 + 60}};
        const std::vector<uint32_t> quick = PixelsOf(beside, 20, 10), plain = PixelsOf(beside, 20, 10, true);
        EXPECT_EQ(quick, plain) << "mode " << int(mode);
        // Most of rows 3 to 9 only the dashes beside the canvas touch: cleared to alpha 0.
        EXPECT_GE(std::count(plain.begin(), plain.end(), 0x00000000u), 5 * 20) << "mode " << int(mode);
    }
}

// A negative width turns a fine pattern's square or round caps inward, but its dashes, each far shorter than the
// half width, reach as far beyond their other ends: they cover the line with its caps outward, and so does the line
// drawn at their share. "x " at 1/16 pixel, 20 pixels wide, on lines 4 and 60 pixels long.
TEST(DashInk, NegativeWidthsInkTheirFinePatternsLineAsThePlainWalk) {
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmSQUARE, kvclcmROUND, kvclcmBUTT})
        for (const int32_t length : {4, 60}) {
            TStroke s;
            s.Pattern = "x ";
            s.Step = 16;
            s.Width = -5120;
            s.Cap = cap;
            s.Path = {{50 * 256 - length * 128, 50 * 256}, {50 * 256 + length * 128, 50 * 256}};
            const double quick = double(InkOf(s, 100, 100)), plain = double(InkOf(s, 100, 100, false));
            EXPECT_GE(quick, 0.85 * plain) << "cap " << int(cap) << ", length " << length;
            EXPECT_LE(quick, 1.15 * plain) << "cap " << int(cap) << ", length " << length;
            s.Width = 5120;
            EXPECT_EQ(double(InkOf(s, 100, 100)), quick) << "cap " << int(cap) << ", length " << length;
        }
}

} // namespace DashInk
