// The canvas's anti-aliased fill against FreeType's smooth rasteriser (coverage only, direct spans) and cairo (ARGB
// fill), in 512 x 512, in the same run; prints the ratios. Shapes: regular polygons of 100 to 100,000 segments of
// radius 250 (the largest as four renders of 25,000; from long edges to edges far below a pixel), a glyph-like path,
// and two polygon sets drawn one polygon per render (64 random simple polygons spread over the canvas, and 64 small
// ones of about 20 pixels, where the fixed cost of a render dominates).
//
// "Coverage" groups: the canvas renders with a fully transparent colour, so it builds cells and spans but blends
// nothing; FreeType hands its spans to a callback that only counts them. "Fill" groups: the canvas blends an opaque
// colour into its ARGB buffer; cairo fills the same path into an ARGB32 image.
//
// "Dash" groups: the dashed strokes that once cost seconds to minutes, "x " at a step of 2 units (a period of 1/64
// pixel before the matrix), each stroked once on a 1000 x 1000 canvas by the canvas and by cairo with the same dash
// array, width, caps and matrix: a 1-pixel line across the whole coordinate range under scales of 0.01 to 0.0001
// (and recorded, then drawn, under 0.01), lines 1,024 and 4,096 pixels wide with butt caps and 256 pixels wide with
// round caps, and zigzags 6 pixels wide of 100 segments with round caps and 1,000 with butt caps. And two coarse
// patterns under caps far wider than the canvas, walked dash by dash: " x" at 4 pixels a character under round caps
// 4,096 pixels wide, "x " at 16 pixels under square caps 20,000 pixels wide.
//
// Two kinds of dash group have another baseline. The far lines (a 1-pixel line across the whole coordinate range)
// cost little more than any stroke's fixed cost, which no pattern can undercut: they are judged against the
// canvas's own undashed stroke of the same line, at 1.5. The 20,000-pixel square caps cover the canvas many times
// over, so their cost is the blend of every covered pixel, which the canvas always makes (its full coverage weighs
// 254/255): they are judged against cairo blending a source of alpha 254/255, at 1.0.
//
// "DashWide" groups: wide coarse dashes along a line from -2,000 to 3,000 pixels through row 500, "x " at a pixel a
// character 1,000 pixels wide with butt caps, and at two pixels 4,000 wide with square caps, level and turned 30
// degrees about the centre with butt caps. They are judged at 2.0 against cairo, opaque and blending a source of
// alpha 254/255; and in the sub-pixel modes at 3.0 against the canvas's own grey stroke of the same line.
#include "bench/bench_common.h"
#include "canvas/KelvoVectorCanvas.h"
#include "tests/oracle/CanvasPolygons.h"

#include <cairo.h>

#include <cstring>
#include <memory>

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

struct TDashCase {
    std::string Name;
    float Scale;
    int32_t Width; // 1/256 pixel before the matrix
    TKelvoVectorCanvasLineCapMode Cap;
    std::vector<std::pair<int32_t, int32_t>> Path;
    bool Recorded = false;
    std::string Pattern = "x "; // its dash and gap alternate, each Step units long
    int32_t Step = 2;
    // What the group is judged against: "cairo" (opaque source), "cairo_blend" (source alpha 254/255) or
    // "undashed" (the canvas's own stroke of the same line without a pattern).
    std::string Baseline = "cairo";
    TKelvoVectorCanvasRenderingMode Mode = kvcrmCOLORINTENSITY;
    float Angle = 0; // degrees, turned about the canvas's centre after the scale
};

constexpr int32_t kDashSize = 1000;

// The case's scale, then its turn about the canvas's centre, in the canvas's units (1/256 pixel).
TKelvoVectorCanvasMatrix DashMatrix(const TDashCase& Case) {
    TKelvoVectorCanvasMatrix scale, turn, m;
    MatrixScale(scale, Case.Scale, Case.Scale);
    if (Case.Angle == 0)
        return scale;
    MatrixRotate(turn, Case.Angle);
    MatrixMultiply(m, scale, turn);
    const float centre = kDashSize * 128.0f;
    m.m4 = centre - (centre * m.m0 + centre * m.m2);
    m.m5 = centre - (centre * m.m1 + centre * m.m3);
    return m;
}

void BM_DashOurs(benchmark::State& State, const TDashCase* Case, bool Dashed) {
    TKelvoVectorCanvas canvas;
    canvas.SetSize(kDashSize, kDashSize, Case->Mode);
    canvas.SetWinding(true);
    canvas.SetColor(0xFF3080C0u);
    canvas.SetStyleMode(kvcsmLINE);
    canvas.SetLineCapMode(Case->Cap);
    canvas.SetLineJoinMode(kvcljmMITER);
    canvas.SetLineWidth(Case->Width);
    canvas.LinePattern = Dashed ? Case->Pattern : "";
    canvas.LinePatternStep = Case->Step;
    canvas.Matrix = DashMatrix(*Case);
    for (auto _ : State) {
        if (Case->Recorded)
            canvas.BeginShape();
        canvas.MoveTo(Case->Path[0].first, Case->Path[0].second);
        for (size_t i = 1; i < Case->Path.size(); ++i)
            canvas.LineTo(Case->Path[i].first, Case->Path[i].second);
        canvas.Render();
        if (Case->Recorded) {
            TKelvoVectorCanvasShape* shape = canvas.EndShape();
            canvas.DrawShape(shape);
            delete shape;
        }
    }
    benchmark::DoNotOptimize(canvas.GetBuffer()[kDashSize * kDashSize / 2]);
}

void BM_DashCairo(benchmark::State& State, const TDashCase* Case, const std::string& Baseline) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kDashSize, kDashSize);
    cairo_t* cr = cairo_create(surface);
    if (Baseline.ends_with("_blend"))
        cairo_set_source_rgba(cr, 0x30 / 255.0, 0x80 / 255.0, 0xC0 / 255.0, 254 / 255.0);
    else
        cairo_set_source_rgb(cr, 0x30 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // The path in the canvas's units, 1/256 pixel, under the same scale.
    const TKelvoVectorCanvasMatrix m = DashMatrix(*Case);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m.m0, m.m1, m.m2, m.m3, m.m4 / 256.0, m.m5 / 256.0);
    cairo_transform(cr, &matrix);
    cairo_scale(cr, 1 / 256.0, 1 / 256.0);
    cairo_set_line_width(cr, Case->Width);
    cairo_set_line_cap(cr, Case->Cap == kvclcmBUTT    ? CAIRO_LINE_CAP_BUTT
                           : Case->Cap == kvclcmROUND ? CAIRO_LINE_CAP_ROUND
                                                      : CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    const double dashes[2] = {double(Case->Step), double(Case->Step)};
    // A pattern opening with a blank starts a step into cairo's.
    cairo_set_dash(cr, dashes, 2, Case->Pattern[0] == ' ' ? Case->Step : 0);
    for (auto _ : State) {
        cairo_move_to(cr, Case->Path[0].first, Case->Path[0].second);
        for (size_t i = 1; i < Case->Path.size(); ++i)
            cairo_line_to(cr, Case->Path[i].first, Case->Path[i].second);
        cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

std::vector<TDashCase> DashCases() {
    const int32_t far = INT32_MAX, row = 500 * 256 + 77;
    std::vector<TDashCase> cases;
    for (const auto& [name, scale] : {std::pair{"Scale0.01", 0.01f}, {"Scale0.001", 0.001f}, {"Scale0.0001", 0.0001f}})
        cases.push_back({std::string("DashFarLine") + name,
                         scale,
                         256,
                         kvclcmBUTT,
                         {{-far, int32_t(row / scale)}, {far, int32_t(row / scale)}},
                         false,
                         "x ",
                         2,
                         "undashed"});
    cases.push_back({"DashFarLineRecordedScale0.01",
                     0.01f,
                     256,
                     kvclcmBUTT,
                     {{-far, int32_t(row / 0.01f)}, {far, int32_t(row / 0.01f)}},
                     true,
                     "x ",
                     2,
                     "undashed"});
    const std::vector<std::pair<int32_t, int32_t>> across = {{-100 * 256, row}, {1100 * 256, row}};
    cases.push_back({"DashButt1024", 1, 1024 * 256, kvclcmBUTT, across});
    cases.push_back({"DashButt4096", 1, 4096 * 256, kvclcmBUTT, across});
    cases.push_back({"DashRound256", 1, 256 * 256, kvclcmROUND, across});
    TDashCase zigzag100{"DashZigzag100Round", 1, 6 * 256, kvclcmROUND, {}};
    for (int32_t i = 0; i <= 100; ++i)
        zigzag100.Path.emplace_back((i % 2 ? 995 : 5) * 256 + 3, (5 + i * 9) * 256 + 17);
    cases.push_back(zigzag100);
    TDashCase zigzag1000{"DashZigzag1000Butt", 1, 6 * 256, kvclcmBUTT, {}};
    for (int32_t i = 0; i <= 1000; ++i)
        zigzag1000.Path.emplace_back((i % 2 ? 995 : 5) * 256 + 3, 5 * 256 + i * 253);
    cases.push_back(zigzag1000);
    // Coarse patterns, walked dash by dash, under caps far wider than the canvas: each dash within the caps' reach
    // inks much of it.
    TDashCase round{"DashCoarseRound4096", 1, 4096 * 256, kvclcmROUND, across};
    round.Pattern = " x";
    round.Step = 4 * 256;
    cases.push_back(round);
    TDashCase square{"DashCoarseSquare20000", 1, 20000 * 256, kvclcmSQUARE, across};
    square.Pattern = "x ";
    square.Step = 16 * 256;
    square.Baseline = "cairo_blend";
    cases.push_back(square);
    // Wide coarse dashes along a line from -2,000 to 3,000 pixels: judged against cairo at 2.0, opaque and blending
    // (the canvas always blends), and in the sub-pixel modes against the canvas's own grey stroke at 3.0.
    const std::vector<std::pair<int32_t, int32_t>> long_ = {{-2000 * 256, row}, {3000 * 256, row}};
    TDashCase wide{"DashWide1000Step1", 1, 1000 * 256, kvclcmBUTT, long_, false, "x ", 256, "wide_cairo"};
    TDashCase level{"DashWide4000Step2Square", 1, 4000 * 256, kvclcmSQUARE, long_, false, "x ", 512, "wide_cairo"};
    TDashCase turned = level;
    turned.Name = "DashWide4000Step2Turned30";
    turned.Cap = kvclcmBUTT;
    turned.Angle = 30;
    for (const TDashCase& c : {wide, level, turned}) {
        cases.push_back(c);
        for (const auto& [mode, name] : {std::pair{kvcrmRGB, "RGB"}, {kvcrmBGR, "BGR"}}) {
            TDashCase sub = c;
            sub.Name += name;
            sub.Mode = mode;
            sub.Baseline = "grey";
            cases.push_back(sub);
        }
    }
    return cases;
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
    static const std::vector<TDashCase> dashes = DashCases();
    for (const TDashCase& d : dashes) {
        benchmark::RegisterBenchmark((d.Name + "/ours").c_str(), BM_DashOurs, &d, true)
            ->MinTime(0.3)
            ->Unit(benchmark::kMillisecond);
        if (d.Baseline == "undashed") {
            benchmark::RegisterBenchmark((d.Name + "/undashed").c_str(), BM_DashOurs, &d, false)
                ->MinTime(0.3)
                ->Unit(benchmark::kMillisecond);
        } else if (d.Baseline == "grey") {
            static std::vector<std::unique_ptr<TDashCase>> greys;
            greys.push_back(std::make_unique<TDashCase>(d));
            greys.back()->Mode = kvcrmCOLORINTENSITY;
            benchmark::RegisterBenchmark((d.Name + "/grey").c_str(), BM_DashOurs, greys.back().get(), true)
                ->MinTime(0.3)
                ->Unit(benchmark::kMillisecond);
        } else if (d.Baseline == "wide_cairo") {
            for (const char* base : {"wide_cairo", "wide_cairo_blend"})
                benchmark::RegisterBenchmark((d.Name + "/" + base).c_str(), BM_DashCairo, &d, base)
                    ->MinTime(0.3)
                    ->Unit(benchmark::kMillisecond);
        } else {
            benchmark::RegisterBenchmark((d.Name + "/" + d.Baseline).c_str(), BM_DashCairo, &d, d.Baseline)
                ->MinTime(0.3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"freetype", "cairo", "cairo_blend"}, 1.0);
    std::printf("\nThe far lines against the canvas's own undashed stroke of the same line (a stroke's fixed cost):\n");
    reporter.PrintRatios({"undashed"}, 1.5);
    std::printf("\nWide coarse dashes against cairo, opaque and blending a source of alpha 254/255:\n");
    reporter.PrintRatios({"wide_cairo", "wide_cairo_blend"}, 2.0);
    std::printf("\nThe sub-pixel modes against the canvas's own grey stroke of the same line:\n");
    reporter.PrintRatios({"grey"}, 3.0);
    benchmark::Shutdown();
    return 0;
}
