// The canvas's anti-aliased fill against two rasterisers nobody here wrote: FreeType's smooth rasteriser (direct
// gray spans) on the identical polygon, for exact coverage, and cairo's ARGB fill for the blended result.
#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/CanvasInk.h"
#include "tests/oracle/CanvasPolygons.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace canvas_polygons;

// Coverage 0..255 per pixel from FreeType. The outline goes in with y unflipped, FreeType's y axis pointing down the
// canvas: coverage does not depend on the orientation, and both rasterisers then step along each edge in the same
// direction, so their roundings of the crossing points agree.
class TFreeTypeCoverage {
public:
    TFreeTypeCoverage() {
        if (FT_Init_FreeType(&library_) != 0)
            throw std::runtime_error("FreeType does not start");
    }
    ~TFreeTypeCoverage() { FT_Done_FreeType(library_); }

    std::vector<uint8_t> Render(const TPath& Path, int32_t W, int32_t H, bool NonZero) {
        FT_Outline outline = MakeFreeTypeOutline(library_, Path, NonZero);
        Target target{std::vector<uint8_t>(size_t(W) * size_t(H)), W, H};
        FT_Raster_Params params;
        std::memset(&params, 0, sizeof params);
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = &Spans;
        params.user = &target;
        params.clip_box = {0, 0, W, H};
        const FT_Error error = FT_Outline_Render(library_, &outline, &params);
        FT_Outline_Done(library_, &outline);
        if (error != 0)
            throw std::runtime_error("FT_Outline_Render failed");
        return target.Coverage;
    }

private:
    struct Target {
        std::vector<uint8_t> Coverage;
        int32_t W, H;
    };
    static void Spans(int Y, int Count, const FT_Span* Spans, void* User) {
        Target& t = *static_cast<Target*>(User);
        const int32_t row = Y;
        if (row < 0 || row >= t.H)
            return;
        for (int i = 0; i < Count; ++i)
            for (int x = Spans[i].x; x < Spans[i].x + Spans[i].len; ++x)
                if (x >= 0 && x < t.W)
                    t.Coverage[size_t(row) * size_t(t.W) + size_t(x)] = Spans[i].coverage;
    }
    FT_Library library_ = nullptr;
};

// The canvas's coverage, read from the spans of a recorded shape.
std::vector<uint8_t> CanvasCoverage(TKelvoVectorCanvas& Canvas, const TPath& Path, bool NonZero) {
    const int32_t w = Canvas.GetWidth(), h = Canvas.GetHeight();
    Canvas.SetWinding(NonZero);
    Canvas.BeginShape();
    Feed(Canvas, Path);
    Canvas.Render();
    TKelvoVectorCanvasShape* shape = Canvas.EndShape();
    std::vector<uint8_t> coverage(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r) {
        const auto& spans = shape->ScanLines[size_t(r)].Spans;
        for (int32_t k = 0; k < spans.Count; ++k)
            for (int32_t x = spans[k].x; x < spans[k].x + spans[k].Length; ++x)
                coverage[size_t(r) * size_t(w) + size_t(x)] = uint8_t(spans[k].Coverage);
    }
    delete shape;
    return coverage;
}

struct TDifference {
    int32_t Max = 0, X = 0, Y = 0;
};

// Largest difference away from row 0 and column 0, where the canvas by design gathers what lies up to a pixel
// beyond the top and left borders.
TDifference Compare(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int32_t W, int32_t H) {
    TDifference d;
    for (int32_t y = 1; y < H; ++y)
        for (int32_t x = 1; x < W; ++x) {
            const int32_t diff = std::abs(A[size_t(y * W + x)] - B[size_t(y * W + x)]);
            if (diff > d.Max)
                d = {diff, x, y};
        }
    return d;
}

class CanvasFreeType : public ::testing::TestWithParam<bool> {};

TEST_P(CanvasFreeType, RandomPolygonsMatchTheSmoothRasteriser) {
    const bool nonZero = GetParam();
    const int32_t w = 48, h = 40;
    TKelvoVectorCanvas canvas;
    ASSERT_TRUE(canvas.SetSize(w, h, kvcrmCOLORINTENSITY));
    TFreeTypeCoverage freetype;
    std::mt19937 rng(nonZero ? 1907 : 1908);
    int32_t worst = 0, nonEmpty = 0;
    for (int i = 0; i < 2500; ++i) {
        const TPath path = RandomPath(rng, w, h, i % 3 == 0 ? 30 : 4);
        const std::vector<uint8_t> ours = CanvasCoverage(canvas, path, nonZero);
        const std::vector<uint8_t> theirs = freetype.Render(path, w, h, nonZero);
        const TDifference d = Compare(ours, theirs, w, h);
        worst = std::max(worst, d.Max);
        nonEmpty += std::count_if(theirs.begin(), theirs.end(), [](uint8_t c) { return c != 0; }) > 0;
        ASSERT_LE(d.Max, 3) << "polygon " << i << " pixel (" << d.X << ", " << d.Y << ")";
    }
    EXPECT_GT(nonEmpty, 2400);
    RecordProperty("worst_difference", worst);
}

INSTANTIATE_TEST_SUITE_P(FillRules, CanvasFreeType, ::testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "NonZero" : "EvenOdd"; });

TEST(CanvasFreeTypeShapes, LargePolygonAndGlyphMatch) {
    const int32_t w = 512, h = 512;
    TKelvoVectorCanvas canvas;
    ASSERT_TRUE(canvas.SetSize(w, h, kvcrmCOLORINTENSITY));
    TFreeTypeCoverage freetype;
    // Crowded rows too: 400 random vertices put over a hundred edges across most rows, in no order.
    std::mt19937 rng(46);
    TContour crowded(400);
    for (TVertex& v : crowded)
        v = {int32_t(rng() % uint32_t(w * 64)) * 4, int32_t(rng() % uint32_t(h * 64)) * 4};
    const TPath shapes[] = {RegularPolygon(1024, 256, 256, 250), GlyphLikePath(4.5, 20, 20),
                            GlyphLikePath(0.13, 3.3, 2.7), TPath{crowded}};
    for (const TPath& path : shapes)
        for (bool nonZero : {true, false}) {
            const TDifference d =
                Compare(CanvasCoverage(canvas, path, nonZero), freetype.Render(path, w, h, nonZero), w, h);
            EXPECT_LE(d.Max, 3) << "pixel (" << d.X << ", " << d.Y << ")";
        }
}

// cairo: ARGB32 fills of simple polygons with an opaque colour over transparent black, against the canvas in
// colour-intensity mode over zero pixels. cairo samples coverage where the canvas accumulates area (the two differ
// where regions of different winding share a pixel, hence simple polygons), and the canvas blends full coverage
// with weight 254, so alpha runs about one level lower throughout. cairo resolves each pixel row into a fixed number
// of sub-rows, which moves a nearly horizontal edge by up to a fifteenth of a pixel: 17 levels, 20 with the rest.
TEST(CanvasCairo, FillsMatchCairoArgbOutput) {
    const int32_t w = 64, h = 64;
    TKelvoVectorCanvas canvas;
    ASSERT_TRUE(canvas.SetSize(w, h, kvcrmCOLORINTENSITY));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    const int stride = cairo_image_surface_get_stride(surface);
    std::mt19937 rng(2113);
    int64_t total = 0, count = 0;
    int32_t worstColour = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool nonZero = i % 2 == 0;
        const TPath path = RandomSimplePolygon(rng, w, h);
        std::fill(canvas.GetBuffer(), canvas.GetBuffer() + w * h, 0u);
        canvas.SetColor(0xFF3080C0u);
        canvas.SetWinding(nonZero);
        Feed(canvas, path);
        canvas.Render();

        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgb(cr, 0x30 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
        cairo_set_fill_rule(cr, nonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        for (const TContour& c : path) {
            for (size_t k = 0; k < c.size(); ++k)
                (k == 0 ? cairo_move_to : cairo_line_to)(cr, c[k].x / 256.0, c[k].y / 256.0);
            cairo_close_path(cr);
        }
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);

        const uint8_t* data = cairo_image_surface_get_data(surface);
        for (int32_t y = 1; y < h; ++y)
            for (int32_t x = 1; x < w; ++x) {
                const uint32_t theirs = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                const uint32_t ours = canvas.GetBuffer()[y * w + x];
                const int32_t ta = int32_t(theirs >> 24), oa = int32_t(ours >> 24);
                const int32_t diff = std::abs(ta - oa);
                ASSERT_LE(diff, 20) << "polygon " << i << " pixel (" << x << ", " << y << ")";
                total += diff;
                ++count;
                if (ta == 255 && oa >= 254) {
                    // Fully covered: cairo's colour is exact, ours is blended with weight 254.
                    for (int s = 0; s < 24; s += 8)
                        worstColour =
                            std::max(worstColour, std::abs(int32_t((theirs >> s) & 255) - int32_t((ours >> s) & 255)));
                }
            }
    }
    cairo_surface_destroy(surface);
    EXPECT_LT(double(total) / double(count), 0.5);
    EXPECT_LE(worstColour, 2);
}

// A stroke as cairo strokes it, on a canvas of W x H pixels cleared to 0: the polyline (in 1/256 pixel) under the
// matrix, dashed by Dashes (pixels, dash and gap alternating, before the matrix) with the width in 1/256 pixel.
// Gives the sum of the alpha bytes.
int64_t CairoInk(int32_t W, int32_t H, const std::vector<std::pair<int32_t, int32_t>>& Path, int32_t Width,
                 TKelvoVectorCanvasLineCapMode Cap, const std::vector<double>& Dashes,
                 const TKelvoVectorCanvasMatrix& M = {1, 0, 0, 1, 0, 0}, double DashOffset = 0) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, M.m0, M.m1, M.m2, M.m3, M.m4 / 256.0, M.m5 / 256.0);
    cairo_set_matrix(cr, &matrix);
    cairo_set_line_width(cr, Width / 256.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, Cap == kvclcmBUTT    ? CAIRO_LINE_CAP_BUTT
                           : Cap == kvclcmROUND ? CAIRO_LINE_CAP_ROUND
                                                : CAIRO_LINE_CAP_SQUARE);
    if (!Dashes.empty())
        cairo_set_dash(cr, Dashes.data(), int(Dashes.size()), DashOffset);
    for (size_t i = 0; i < Path.size(); ++i)
        (i == 0 ? cairo_move_to : cairo_line_to)(cr, Path[i].first / 256.0, Path[i].second / 256.0);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int64_t ink = 0;
    for (int32_t row = 0; row < H; ++row)
        for (int32_t x = 0; x < W; ++x)
            ink += *reinterpret_cast<const uint32_t*>(data + row * stride + x * 4) >> 24;
    cairo_surface_destroy(surface);
    return ink;
}

int64_t CanvasInk(int32_t W, int32_t H, const std::vector<std::pair<int32_t, int32_t>>& Path, int32_t Width,
                  TKelvoVectorCanvasLineCapMode Cap, const std::string& Pattern, int32_t Step,
                  const TKelvoVectorCanvasMatrix& M = {1, 0, 0, 1, 0, 0}) {
    TKelvoVectorCanvas canvas;
    SetUpLine(canvas, W, H, Width, Cap, Pattern, Step);
    canvas.Matrix = M;
    Feed(canvas, Path);
    canvas.Render();
    return int64_t(InkOf(canvas));
}

// Dashes on a horizontal line, against cairo's dashes of the same pattern: each dash of a pattern of a pixel or
// more is stroked on its own, and a finer pattern is drawn as its line at the pattern's share, so the ink follows
// the pattern whatever the cap and width. Where the caps of neighbouring dashes overlap, cairo inks their union and
// the canvas, which fills the outlines together, counts the overlap twice in the pixels along the line's sides:
// those cases are left out. The canvas's dash ends one unit before its pattern character does (1.6 % of a 64-unit
// dash). Round caps are compared below.
TEST(CanvasCairo, FineDashesInkAsCairosDashes) {
    constexpr int32_t w = 128, h = 24, x0 = 8 * 256 + 40, x1 = 120 * 256 + 3, y = 12 * 256 + 77;
    int32_t compared = 0;
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmROUND, kvclcmSQUARE})
        for (const int32_t width : {96, 512})
            for (const int32_t step : {64, 128, 192}) {
                // Overlapping caps, and the round caps of the thin line: their arc steps keep within an eighth of a
                // pixel of the circle, a third of its radius, so the cap is a triangle where cairo's is round.
                if ((cap != kvclcmBUTT && width > step) || cap == kvclcmROUND)
                    continue;
                const int64_t ours = CanvasInk(w, h, {{x0, y}, {x1, y}}, width, cap, "x ", step);
                const int64_t theirs = CairoInk(w, h, {{x0, y}, {x1, y}}, width, cap, {step / 256.0, step / 256.0});
                ASSERT_GT(theirs, 0);
                EXPECT_NEAR(double(ours), double(theirs), 0.05 * double(theirs))
                    << "cap " << int(cap) << ", width " << width << ", step " << step;
                ++compared;
            }
    EXPECT_EQ(compared, 8);
}

// cairo's dashes of the pattern: dash and gap lengths in pixels, runs of equal characters joined, starting with a
// dash (a pattern opening with blanks is turned round, its phase moved by cairo's offset instead... kept simple:
// the patterns here open with a dash).
std::vector<double> CairoDashes(const std::string& Pattern, int32_t Step) {
    std::vector<double> dashes;
    char last = 0;
    for (const char c : Pattern) {
        if (c != last)
            dashes.push_back(0);
        dashes.back() += Step / 256.0;
        last = c;
    }
    if (dashes.size() % 2)
        dashes.push_back(0);
    return dashes;
}

// Patterns finer than a pixel, with square and round caps that close their gaps or not, against cairo's dashes:
// the ink of the line at the pattern's share comes within 15 % of cairo's, on lines and short strokes (a dot or a
// tick drawn as a thick line), horizontal and slanted, and the median within 8 %. Square and round caps on lines
// under 2 pixels wide are held within 25 to 40 % only: both draw such caps of fine dashes their own way (the canvas
// the line, under caps that close every gap, cairo an approximation of its own with a fifth less ink, or round
// caps as polygons of a few sides).
TEST(CanvasCairo, FinePatternsInkAsCairosDashes) {
    constexpr int32_t w = 160, h = 120;
    const std::vector<std::pair<int32_t, int32_t>> paths[] = {
        {{10 * 256 + 40, 60 * 256 + 77}, {150 * 256 + 3, 60 * 256 + 77}},
        {{20 * 256 + 13, 20 * 256 + 200}, {140 * 256 + 91, 97 * 256 + 5}},
        {{80 * 256 + 13, 60 * 256 + 91}, {83 * 256 + 13, 60 * 256 + 91}},
    };
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmSQUARE, kvclcmROUND}) {
        std::vector<double> ratios;
        for (const int32_t width : {64, 256, 1280, 20 * 256})
            for (const int32_t step : {8, 16, 32})
                for (const char* pattern : {"x ", "x   ", "xx x    "})
                    for (const auto& path : paths) {
                        // The period along the path's major axis, as the dash walk counts it: a pixel or more on
                        // the slanted path is walked dash by dash, and compared above.
                        const double dx = path[1].first - path[0].first, dy = path[1].second - path[0].second;
                        const double along = std::hypot(dx, dy) / std::max(std::fabs(dx), std::fabs(dy));
                        if (double(std::strlen(pattern)) * step * along >= 256)
                            continue;
                        const int64_t theirs = CairoInk(w, h, path, width, cap, CairoDashes(pattern, step));
                        const int64_t ours = CanvasInk(w, h, path, width, cap, pattern, step);
                        ASSERT_GT(theirs, 0);
                        const double ratio = double(ours) / double(theirs);
                        ratios.push_back(ratio);
                        const bool thin = width < 512 && cap != kvclcmBUTT;
                        EXPECT_GE(ratio, thin ? 0.75 : 0.85)
                            << "cap " << int(cap) << ", width " << width << ", step " << step << ", \"" << pattern
                            << "\", path from " << path[0].first;
                        EXPECT_LE(ratio, thin ? 1.4 : 1.15)
                            << "cap " << int(cap) << ", width " << width << ", step " << step << ", \"" << pattern
                            << "\", path from " << path[0].first;
                    }
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios[ratios.size() / 2];
        EXPECT_NEAR(median, 1, 0.08) << "cap " << int(cap);
    }
}

// Short thick strokes with a pattern opening with a blank, on 200 x 200: the fine ones their line at its share,
// the two-pixel ones walked, the one dash of the 3-pixel line capped over the whole canvas. cairo is given the
// same phase by its dash offset.
TEST(CanvasCairo, ShortThickDashedStrokesInkAsCairo) {
    const struct {
        int32_t Width, Step;
        TKelvoVectorCanvasLineCapMode Cap;
        int32_t Length; // in 1/256 pixel
    } cases[] = {
        {20, 16, kvclcmROUND, 256},    {80, 16, kvclcmROUND, 768},    {512, 256, kvclcmSQUARE, 768},
        {600, 256, kvclcmROUND, 2048}, {511, 256, kvclcmSQUARE, 768}, {30, 8, kvclcmSQUARE, 256},
    };
    for (const auto& t : cases) {
        const std::vector<std::pair<int32_t, int32_t>> path = {{100 * 256 + 37 - t.Length / 2, 100 * 256 + 91},
                                                               {100 * 256 + 37 + t.Length / 2, 100 * 256 + 91}};
        const int64_t ours = CanvasInk(200, 200, path, t.Width * 256, t.Cap, " x", t.Step);
        // " x": a blank, then a dash, each a step long: cairo's dash pattern offset by its gap.
        const int64_t theirs = CairoInk(200, 200, path, t.Width * 256, t.Cap, {t.Step / 256.0, t.Step / 256.0},
                                        {1, 0, 0, 1, 0, 0}, t.Step / 256.0);
        ASSERT_GT(theirs, 0);
        EXPECT_GE(double(ours), 0.85 * double(theirs)) << t.Width << "-pixel caps, step " << t.Step;
        EXPECT_LE(double(ours), 1.15 * double(theirs)) << t.Width << "-pixel caps, step " << t.Step;
    }
}

// A polyline turning from x to y under a matrix that stretches x only: the pattern is coarse along the first
// segment and finer than a pixel along the second, so the whole polyline is walked, the phase carried across the
// corner; it inks as cairo's dashes of the same pattern under the same matrix, and as the dashes that start the
// second segment at the phase the first one ends in.
TEST(CanvasCairo, DashPhaseCarriesAcrossSegmentsOfDifferentScales) {
    const TKelvoVectorCanvasMatrix stretch = {6, 0, 0, 1, 0, 0};
    const std::vector<std::pair<int32_t, int32_t>> path = {
        {2 * 256 + 17, 10 * 256 + 40}, {20 * 256 + 99, 10 * 256 + 40}, {20 * 256 + 99, 90 * 256 + 3}};
    // Butt caps: the square ones' caps, six times as long along x, would overlap across the gaps, where the canvas
    // counts the overlap again along the line's sides.
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT})
        for (const int32_t step : {40, 100}) {
            const int64_t ours = CanvasInk(160, 100, path, 300, cap, "xx  ", step, stretch);
            const int64_t theirs = CairoInk(160, 100, path, 300, cap, CairoDashes("xx  ", step), stretch);
            ASSERT_GT(theirs, 0);
            EXPECT_NEAR(double(ours), double(theirs), 0.15 * double(theirs)) << "cap " << int(cap) << ", step " << step;
        }
}

} // namespace
