// The canvas's anti-aliased fill against FreeType's smooth rasteriser (coverage only, direct spans) and cairo (ARGB
// fill), in 512 x 512, in the same run; prints the ratios. Shapes: regular polygons of 100 to 100,000 segments of
// radius 250 (the largest as four renders of 25,000; from long edges to edges far below a pixel), a glyph-like path,
// and two polygon sets drawn one polygon per render (64 random simple polygons spread over the canvas, and 64 small
// ones of about 20 pixels, where the fixed cost of a render dominates).
//
// "Coverage" groups: the canvas renders with a fully transparent colour, so it builds cells and spans but blends
// nothing; FreeType hands its spans to a callback that only counts them. "Fill" groups: the canvas blends an opaque
// colour into its ARGB buffer; cairo fills the same path into an ARGB32 image.
#include "bench/bench_common.h"
#include "canvas/KelvoVectorCanvas.h"
#include "tests/oracle/CanvasPolygons.h"

#include <cairo.h>

#include <cstring>

using namespace bench_common;
using namespace canvas_polygons;

namespace {

constexpr int32_t kSize = 512;

struct TShape {
    std::string Name;
    std::vector<TPath> Paths; // each rendered on its own
};

// Colour 0x00FFFFFF for coverage only, an opaque colour for the fill.
void BM_Ours(benchmark::State& State, const TShape* Shape, uint32_t Colour) {
    TKelvoVectorCanvas canvas;
    canvas.SetSize(kSize, kSize, kvcrmCOLORINTENSITY);
    canvas.SetWinding(true);
    canvas.SetColor(Colour);
    for (auto _ : State)
        for (const TPath& path : Shape->Paths) {
            Feed(canvas, path);
            canvas.Render();
        }
    benchmark::DoNotOptimize(canvas.GetBuffer()[kSize * kSize / 2]);
}

void CountSpans(int, int Count, const FT_Span* Spans, void* User) {
    long& total = *static_cast<long*>(User);
    for (int i = 0; i < Count; ++i)
        total += Spans[i].len + Spans[i].coverage;
}

void BM_FreeType(benchmark::State& State, const TShape* Shape) {
    FT_Library library;
    FT_Init_FreeType(&library);
    std::vector<FT_Outline> outlines;
    for (const TPath& path : Shape->Paths)
        outlines.push_back(MakeFreeTypeOutline(library, path, true));
    long total = 0;
    FT_Raster_Params params;
    std::memset(&params, 0, sizeof params);
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = CountSpans;
    params.user = &total;
    params.clip_box = {0, 0, kSize, kSize};
    for (auto _ : State)
        for (FT_Outline& outline : outlines)
            FT_Outline_Render(library, &outline, &params);
    benchmark::DoNotOptimize(total);
    for (FT_Outline& outline : outlines)
        FT_Outline_Done(library, &outline);
    FT_Done_FreeType(library);
}

void BM_Cairo(benchmark::State& State, const TShape* Shape) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0x30 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (auto _ : State)
        for (const TPath& path : Shape->Paths) {
            for (const TContour& c : path) {
                cairo_move_to(cr, c[0].x / 256.0, c[0].y / 256.0);
                for (size_t k = 1; k < c.size(); ++k)
                    cairo_line_to(cr, c[k].x / 256.0, c[k].y / 256.0);
                cairo_close_path(cr);
            }
            cairo_fill(cr);
        }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    std::mt19937 rng(34);
    std::vector<TPath> set, smallSet;
    for (int i = 0; i < 64; ++i) {
        set.push_back(RandomSimplePolygon(rng, kSize, kSize));
        smallSet.push_back(RandomSimplePolygon(rng, 20, 20));
        for (TVertex& v : smallSet.back()[0]) { // spread over the canvas
            v.x += (i % 8) * 64 * 256;
            v.y += (i / 8) * 64 * 256;
        }
    }
    static const TShape shapes[] = {{"Polygon100", {RegularPolygon(100, 256, 256, 250)}},
                                    {"Polygon1024", {RegularPolygon(1024, 256, 256, 250)}},
                                    {"Polygon10000", {RegularPolygon(10000, 256, 256, 250)}},
                                    // FreeType takes at most 32,767 points per outline: four renders of 25,000.
                                    {"Polygon100000",
                                     {RegularPolygon(25000, 256, 256, 250), RegularPolygon(25000, 256, 256, 230),
                                      RegularPolygon(25000, 256, 256, 210), RegularPolygon(25000, 256, 256, 190)}},
                                    {"GlyphLike", {GlyphLikePath(4.5, 20, 20)}},
                                    {"PolygonSet", set},
                                    {"SmallPolygonSet", smallSet}};
    for (const TShape& s : shapes) {
        benchmark::RegisterBenchmark(("Coverage" + s.Name + "/ours").c_str(), BM_Ours, &s, 0x00FFFFFFu)->MinTime(0.3);
        benchmark::RegisterBenchmark(("Coverage" + s.Name + "/freetype").c_str(), BM_FreeType, &s)->MinTime(0.3);
        benchmark::RegisterBenchmark(("Fill" + s.Name + "/ours").c_str(), BM_Ours, &s, 0xFF3080C0u)->MinTime(0.3);
        benchmark::RegisterBenchmark(("Fill" + s.Name + "/cairo").c_str(), BM_Cairo, &s)->MinTime(0.3);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"freetype", "cairo"}, 1.0);
    benchmark::Shutdown();
    return 0;
}
