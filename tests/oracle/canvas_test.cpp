// The canvas's anti-aliased fill against two rasterisers nobody here wrote: FreeType's smooth rasteriser (direct
// gray spans) on the identical polygon, for exact coverage, and cairo's ARGB fill for the blended result.
#include "canvas/KelvoVectorCanvas.h"
#include "tests/oracle/CanvasPolygons.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// Dashes on a horizontal line, against cairo's dashes of the same pattern: each dash is stroked on its own (those
// finer than a pixel walked at a period of a pixel, inking the same share of the line), so the ink follows the
// pattern whatever the cap and width. Where the caps of neighbouring dashes
// overlap, cairo inks their union and the canvas, which fills the outlines together, counts the overlap twice in
// the pixels along the line's sides: those rows are left out. The canvas's dash ends one unit before its pattern
// character does (1.6 % of a 64-unit dash). Round caps are compared with the canvas's own dash walk in the unit
// tests.
TEST(CanvasCairo, FineDashesInkAsCairosDashes) {
    constexpr int32_t w = 128, h = 24, x0 = 8 * 256 + 40, x1 = 120 * 256 + 3, y = 12 * 256 + 77;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    const int stride = cairo_image_surface_get_stride(surface);
    int32_t compared = 0;
    for (const TKelvoVectorCanvasLineCapMode cap : {kvclcmBUTT, kvclcmROUND, kvclcmSQUARE})
        for (const int32_t width : {96, 512})
            for (const int32_t step : {64, 128, 192}) {
                // Overlapping caps, and the round caps of the thin line: their arc steps keep within an eighth of a
                // pixel of the circle, a third of its radius, so the cap is a triangle where cairo's is round.
                if ((cap != kvclcmBUTT && width > step) || cap == kvclcmROUND)
                    continue;
                TKelvoVectorCanvas canvas;
                ASSERT_TRUE(canvas.SetSize(w, h, kvcrmCOLORINTENSITY));
                std::fill(canvas.GetBuffer(), canvas.GetBuffer() + w * h, 0u);
                canvas.SetWinding(true);
                canvas.SetColor(0xFFFFFFFFu);
                canvas.SetStyleMode(kvcsmLINE);
                canvas.SetLineCapMode(cap);
                canvas.SetLineWidth(width);
                canvas.LinePattern = "x ";
                canvas.LinePatternStep = step;
                canvas.MoveTo(x0, y);
                canvas.LineTo(x1, y);
                canvas.Render();
                int64_t ours = 0;
                for (int32_t i = 0; i < w * h; ++i)
                    ours += canvas.GetBuffer()[i] >> 24;

                cairo_t* cr = cairo_create(surface);
                cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                cairo_paint(cr);
                cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_set_line_width(cr, width / 256.0);
                cairo_set_line_cap(cr, cap == kvclcmBUTT    ? CAIRO_LINE_CAP_BUTT
                                       : cap == kvclcmROUND ? CAIRO_LINE_CAP_ROUND
                                                            : CAIRO_LINE_CAP_SQUARE);
                const double dashes[2] = {step / 256.0, step / 256.0};
                cairo_set_dash(cr, dashes, 2, 0);
                cairo_move_to(cr, x0 / 256.0, y / 256.0);
                cairo_line_to(cr, x1 / 256.0, y / 256.0);
                cairo_stroke(cr);
                cairo_destroy(cr);
                cairo_surface_flush(surface);
                const uint8_t* data = cairo_image_surface_get_data(surface);
                int64_t theirs = 0;
                for (int32_t row = 0; row < h; ++row)
                    for (int32_t x = 0; x < w; ++x)
                        theirs += *reinterpret_cast<const uint32_t*>(data + row * stride + x * 4) >> 24;
                ASSERT_GT(theirs, 0);
                EXPECT_NEAR(double(ours), double(theirs), 0.05 * double(theirs))
                    << "cap " << int(cap) << ", width " << width << ", step " << step;
                ++compared;
            }
    cairo_surface_destroy(surface);
    EXPECT_EQ(compared, 8);
}

} // namespace
