#include "canvas/KelvoVectorCanvas.h"
#include "canvas/KelvoVectorCanvasRows.h"
#include "tests/support/TestCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace {

constexpr int32_t P = 256; // one pixel

using TSpanList = std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>>; // row, x, length, coverage

// Rasterises whatever Draw feeds into a recorded shape and reads its spans back, row by row.
template <typename F> TSpanList RecordedSpans(TKelvoVectorCanvas& Canvas, F Draw) {
    Canvas.BeginShape();
    Draw(Canvas);
    Canvas.Render();
    TKelvoVectorCanvasShape* shape = Canvas.EndShape();
    TSpanList out;
    for (size_t r = 0; r < shape->ScanLines.size(); ++r) {
        const auto& spans = shape->ScanLines[r].Spans;
        for (int32_t k = 0; k < spans.Count; ++k)
            out.emplace_back(int32_t(r), spans[k].x, spans[k].Length, spans[k].Coverage);
    }
    delete shape;
    return out;
}

void Rect(TKelvoVectorCanvas& C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    C.MoveTo(X1, Y1);
    C.LineTo(X2, Y1);
    C.LineTo(X2, Y2);
    C.LineTo(X1, Y2);
}

std::vector<uint32_t> Pixels(const TKelvoVectorCanvas& C) {
    return std::vector<uint32_t>(C.GetBuffer(), C.GetBuffer() + C.GetWidth() * C.GetHeight());
}

void ClearTo(TKelvoVectorCanvas& C, uint32_t Value) {
    std::fill(C.GetBuffer(), C.GetBuffer() + C.GetWidth() * C.GetHeight(), Value);
}

} // namespace

TEST(VectorCanvas, StartsWithTheDocumentedSettings) {
    TKelvoVectorCanvas c;
    EXPECT_EQ(c.GetGamma(), 1.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(c.GetGammaTable()[i], i) << "gamma 1 is the identity";
    EXPECT_EQ(c.GetLineWidth(), 256);
    EXPECT_FALSE(c.GetWinding());
    EXPECT_EQ(c.GetStyleMode(), kvcsmFILL);
    EXPECT_EQ(c.GetRenderingMode(), kvcrmDRAFT);
    EXPECT_EQ(c.GetWidth(), 0);
    EXPECT_EQ(c.GetHeight(), 0);
    EXPECT_EQ(c.GetBuffer(), nullptr);
    c.SetLineWidth(0);
    EXPECT_EQ(c.GetLineWidth(), 1);
    c.SetGamma(2.0f);
    EXPECT_EQ(c.GetGammaTable()[128], 64); // (128/255)^2 * 255 = 64.25
    EXPECT_EQ(c.GetGammaTable()[255], 255);
}

TEST(VectorCanvas, SetSizeKeepsReallocatesOrRejects) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(4, 3, kvcrmCOLORINTENSITY));
    uint32_t* buffer = c.GetBuffer();
    buffer[5] = 0x12345678;
    ASSERT_TRUE(c.SetSize(4, 3, kvcrmCOLORINTENSITY));
    EXPECT_EQ(c.GetBuffer(), buffer);
    EXPECT_EQ(c.GetBuffer()[5], 0x12345678u) << "unchanged arguments keep the contents";
    ASSERT_TRUE(c.SetSize(4, 3, kvcrmRGB));
    EXPECT_EQ(c.GetRowWidth(), 12);

    const struct {
        int32_t w, h;
    } bad[] = {{0, 3}, {4, 0}, {-1, 3}, {4, -5}, {40000, 10}, {10, 1 << 30}, {INT32_MIN, INT32_MIN}};
    for (const auto& b : bad) {
        EXPECT_FALSE(c.SetSize(b.w, b.h, kvcrmCOLORINTENSITY)) << b.w << " x " << b.h;
        EXPECT_EQ(c.GetWidth(), 4);
        EXPECT_EQ(c.GetHeight(), 3);
        EXPECT_EQ(c.GetRenderingMode(), kvcrmRGB);
    }

    std::vector<uint32_t> own(64 * 64, 7);
    c.SetBuffer(own.data());
    ASSERT_TRUE(c.SetSize(64, 64, kvcrmCOLORINTENSITY));
    EXPECT_EQ(c.GetBuffer(), own.data()) << "a caller's buffer is never replaced";
}

// A path fed before the canvas's height changes is dropped with the rows, its values with its cells: what is fed
// after it renders as on a canvas that had the new size from the start, values included.
TEST(VectorCanvas, AHeightChangeDropsThePathFedBefore) {
    auto rectangle = [](TKelvoVectorCanvas& C, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t V) {
        C.MoveTo(X0, Y0, V, V, V, V, V, V);
        C.LineTo(X1, Y0, V, V, V, V, V, V);
        C.LineTo(X1, Y1, V, V, V, V, V, V);
        C.LineTo(X0, Y1, V, V, V, V, V, V);
        C.ClosePath();
    };
    TKelvoVectorCanvas resized, direct;
    for (TKelvoVectorCanvas* c : {&resized, &direct}) {
        c->SetSize(40, c == &resized ? 20 : 30, kvcrmCOLORINTENSITY);
        c->SetColor(0xFFFFFFFF);
        c->SetHandleUDD(true);
    }
    rectangle(resized, 3 * 256, 4 * 256, 37 * 256, 12 * 256 + 100, 5000);
    resized.SetSize(40, 30, kvcrmCOLORINTENSITY);
    for (TKelvoVectorCanvas* c : {&resized, &direct}) {
        std::fill(c->GetBuffer(), c->GetBuffer() + 40 * 30, 0u);
        rectangle(*c, 10 * 256 + 77, 2 * 256, 30 * 256, 26 * 256 + 31, 100);
        c->Render();
    }
    EXPECT_TRUE(std::equal(direct.GetBuffer(), direct.GetBuffer() + 40 * 30, resized.GetBuffer()));
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            for (int k = 1; k <= 6; ++k)
                ASSERT_EQ(resized.GetUDDEntry(x, y)[k], direct.GetUDDEntry(x, y)[k]) << x << ", " << y;
}

// A path fed into the default shape keeps its cells when the canvas narrows at the same height: a 60 x 1 rectangle
// fed on a 64 x 8 canvas and rendered at 16 x 8 inks its row's 16 pixels and nothing past the row's end (the
// next row's pixels, or for the last row memory past the buffer).
TEST(VectorCanvas, PathFedBeforeTheCanvasNarrowsStaysInItsRow) {
    for (const int32_t row : {0, 7}) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(64, 8, kvcrmCOLORINTENSITY));
        c.SetWinding(true);
        c.SetColor(0xFFFFFFFF);
        Rect(c, 0, row * P, 60 * P, (row + 1) * P);
        ASSERT_TRUE(c.SetSize(16, 8, kvcrmCOLORINTENSITY));
        ClearTo(c, 0);
        c.Render();
        const std::vector<uint32_t> got = Pixels(c);
        std::vector<uint32_t> want(16 * 8, 0);
        std::fill_n(want.begin() + row * 16, 16, 0xFEFDFDFDu); // full coverage blends at 254
        EXPECT_EQ(got, want) << "row " << row;
    }
}

TEST(VectorCanvas, RenderWithoutRowsOrBufferDrawsNothing) {
    TKelvoVectorCanvas c; // no size: no rows, no buffer
    Rect(c, 0, 0, 10 * P, 10 * P);
    c.Render();
    c.SetColor(0xFFFFFFFF);
    c.Clear();
    EXPECT_EQ(c.GetBuffer(), nullptr);
}

TEST(VectorCanvas, CellRasteriserSpans) {
    const struct {
        const char* name;
        bool winding;
        void (*draw)(TKelvoVectorCanvas&);
        TSpanList want;
    } cases[] = {
        {"pixel square", false, [](TKelvoVectorCanvas& c) { Rect(c, 0, 0, P, P); }, {{0, 0, 1, 255}}},
        {"half pixel", true, [](TKelvoVectorCanvas& c) { Rect(c, 0, 0, 128, P); }, {{0, 0, 1, 128}}},
        {"wide rectangle merges", true, [](TKelvoVectorCanvas& c) { Rect(c, 0, 0, 10 * P, P); }, {{0, 0, 10, 255}}},
        {"twice, same way, non-zero",
         true,
         [](TKelvoVectorCanvas& c) {
             Rect(c, 0, 0, P, P);
             Rect(c, 0, 0, P, P);
         },
         {{0, 0, 1, 255}}},
        {"twice, same way, even-odd",
         false,
         [](TKelvoVectorCanvas& c) {
             Rect(c, 0, 0, P, P);
             Rect(c, 0, 0, P, P);
         },
         {}},
        {"opposite ways cancel",
         true,
         [](TKelvoVectorCanvas& c) {
             Rect(c, 0, 0, P, P);
             c.MoveTo(0, 0);
             c.LineTo(0, P);
             c.LineTo(P, P);
             c.LineTo(P, 0);
         },
         {}},
        {"quarter pixel diagonal",
         true,
         [](TKelvoVectorCanvas& c) {
             c.MoveTo(2 * P, 2 * P);
             c.LineTo(3 * P, 2 * P);
             c.LineTo(2 * P, 3 * P);
         },
         {{2, 2, 1, 128}}},
        {"clipped to the row", true, [](TKelvoVectorCanvas& c) { Rect(c, -5 * P, P, 5 * P, 2 * P); }, {{1, 0, 5, 255}}},
        {"right part cut", true, [](TKelvoVectorCanvas& c) { Rect(c, 14 * P, 0, 24 * P, P); }, {{0, 14, 2, 255}}},
        {"wholly outside", true, [](TKelvoVectorCanvas& c) { Rect(c, -10 * P, 0, 0, P); }, {}},
        // Truncation toward zero: the strip within a pixel left of the canvas belongs to column 0.
        {"left strip lands in column 0",
         true,
         [](TKelvoVectorCanvas& c) { Rect(c, -100, P, 128, 2 * P); },
         {{1, 0, 1, 228}}},
        {"even-odd hole",
         false,
         [](TKelvoVectorCanvas& c) {
             Rect(c, 0, 0, 6 * P, P);
             Rect(c, 2 * P, 0, 4 * P, P);
         },
         {{0, 0, 2, 255}, {0, 4, 2, 255}}},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(16, 8, kvcrmCOLORINTENSITY));
        c.SetWinding(t.winding);
        EXPECT_EQ(RecordedSpans(c, t.draw), t.want) << t.name;
    }
}

// Edges at fractions of a pixel, straight and slanted, across one cell or several: each pixel's coverage is the
// exact area inside it (worked out by hand from the geometry), the same whichever way the polygon runs and under
// either fill rule. A flipped area sign or an edge off by 1/256 pixel changes these values.
TEST(VectorCanvas, CellRasteriserFractionalEdges) {
    using TPoints = std::vector<std::pair<int32_t, int32_t>>;
    const struct {
        const char* name;
        TPoints points;
        TSpanList want;
    } cases[] = {
        {"left edge a quarter pixel in", {{64, 0}, {3 * P, 0}, {3 * P, P}, {64, P}}, {{0, 0, 1, 192}, {0, 1, 2, 255}}},
        // x 0.25..3.15625, y 0.125..1.78125: corners 0.75 x 0.875, 0.15625 x 0.875, 0.75 x 0.78125, 0.15625 x 0.78125.
        {"all four edges fractional",
         {{64, 32}, {3 * P + 40, 32}, {3 * P + 40, P + 200}, {64, P + 200}},
         {{0, 0, 1, 168}, {0, 1, 2, 224}, {0, 3, 1, 35}, {1, 0, 1, 150}, {1, 1, 2, 200}, {1, 3, 1, 31}}},
        // Left edge from (0.125, 1) to (0.375, 0): on average 0.25 into the pixel.
        {"slanted edge inside one column",
         {{96, 0}, {2 * P, 0}, {2 * P, P}, {32, P}},
         {{0, 0, 1, 192}, {0, 1, 1, 255}}},
        // The edge y = 1 - x / 2 across two columns: areas 1/4 and 3/4 above it, 3/4 and 1/4 below.
        {"edge rising across two columns", {{0, P}, {2 * P, 0}, {2 * P, P}}, {{0, 0, 1, 64}, {0, 1, 1, 192}}},
        {"edge falling across two columns", {{0, 0}, {2 * P, P}, {0, P}}, {{0, 0, 1, 192}, {0, 1, 1, 64}}},
        // A 45-degree edge x = 0.25 + y over two rows and three columns: in each row the pixel it enters keeps
        // 0.28125 of its area right of the edge (72) and the next one 0.96875 (248).
        {"diagonal edge across rows and columns",
         {{64, 0}, {3 * P, 0}, {3 * P, 2 * P}, {64 + 2 * P, 2 * P}},
         {{0, 0, 1, 72}, {0, 1, 1, 248}, {0, 2, 1, 255}, {1, 1, 1, 72}, {1, 2, 1, 248}}},
        // The edge from (15, 256) up to (263, 0) crosses into column 1 at height floor(-256 * 241 / 248) = -249
        // (truncated, -248): pixel 0 gets |-249 * 512 + 271 * 249| >> 9 = 60009 >> 9 = 117 (truncated, 116).
        {"edge crossing a column at a floored height",
         {{263, 0}, {4 * P, 0}, {4 * P, P}, {15, P}},
         {{0, 0, 1, 117}, {0, 1, 3, 255}}},
        // The edge from (617, 256) up to (9, 0): it enters column 1 at height 256 - 45 (remainder 480 of 608) and
        // crosses it whole in floor(-65536 / 608) = -108 with remainder 128; the carried remainder comes to exactly
        // 0, which carries one more (-107), leaving 104 for column 0: |-104 * 512 + 265 * 104| >> 9 = 50 (49
        // without the carry), then 157 and 246.
        {"edge whose carried remainder comes to zero",
         {{9, 0}, {4 * P, 0}, {4 * P, P}, {617, P}},
         {{0, 0, 1, 50}, {0, 1, 1, 157}, {0, 2, 1, 246}, {0, 3, 1, 255}}},
    };
    for (const auto& t : cases)
        for (const bool reversed : {false, true})
            for (const bool winding : {true, false}) {
                TKelvoVectorCanvas c;
                ASSERT_TRUE(c.SetSize(16, 8, kvcrmCOLORINTENSITY));
                c.SetWinding(winding);
                TPoints points = t.points;
                if (reversed)
                    std::reverse(points.begin(), points.end());
                const TSpanList got = RecordedSpans(c, [&](TKelvoVectorCanvas& k) {
                    for (size_t i = 0; i < points.size(); ++i) {
                        if (i == 0)
                            k.MoveTo(points[i].first, points[i].second);
                        else
                            k.LineTo(points[i].first, points[i].second);
                    }
                });
                EXPECT_EQ(got, t.want) << t.name << (reversed ? ", reversed" : "") << (winding ? "" : ", even-odd");
            }
}

// A row that many edges cross out of order keeps its cells unordered, found by column, and puts them in order before
// the sweep. Each of the two rows holds 40 bars with fractional sides, one bar from far left of the canvas into
// column 0 and one from column 161 far past the right side; half of them run the other way round. Four bars come
// late, after the rows have filled: the first of them is found only by a long search from the row's start, which
// turns the row unordered, and the rest are stored into the unordered row; in row 1 the far-left bar, whose left
// side lies in column -1, comes last too. A late bar run the other way stores its right side's cell before its
// left side's, so the two stand out of order in the row until it is put in order. Each pixel's coverage is the
// length of bar inside it in 1/256 pixel, 255 for a whole pixel, under either rule (no two bars meet), whether the
// cells are swept into a recording's spans or drawn straight from the sweep.
TEST(VectorCanvas, CrowdedRowsCoverWhatTheirBarsCover) {
    constexpr int32_t W = 168, N = 40;
    struct TBar {
        int32_t x1, x2;
        bool reversed;
    };
    std::vector<TBar> bars[2]; // per row, in drawing order
    for (int32_t row = 0; row < 2; ++row) {
        auto bar = [&](int32_t K) {
            return TBar{(4 * K + 1) * P + 1 + (37 * K + 11 * row) % 255, (4 * K + 3) * P + (53 * K + 29 * row) % 256,
                        K % 4 < 2};
        };
        const TBar farLeft{-3000 - 77 * row, 100 + 50 * row, row == 1},
            farRight{(4 * N + 1) * P + 50 + row, 1 << 20, false};
        if (row == 0)
            bars[row].push_back(farLeft);
        for (int32_t k = 0; k < N; ++k)
            if (k != 3 && k != 10 && k != 20 && k != 36)
                bars[row].push_back(bar(k));
        bars[row].push_back(farRight);
        for (int32_t k : {36, 20, 10, 3})
            bars[row].push_back(bar(k));
        if (row == 1)
            bars[row].push_back(farLeft);
    }
    std::vector<int32_t> want(size_t(2 * W), 0);
    for (int32_t row = 0; row < 2; ++row)
        for (const TBar& b : bars[row])
            for (int32_t x = 0; x < W; ++x) {
                const int32_t inside = std::min(b.x2, (x + 1) * P) - std::max(b.x1, x * P);
                if (inside > 0)
                    want[size_t(row * W + x)] = std::min(want[size_t(row * W + x)] + inside, 255);
            }
    auto draw = [&](TKelvoVectorCanvas& C) {
        for (int32_t row = 0; row < 2; ++row)
            for (const TBar& b : bars[row]) {
                if (b.reversed)
                    Rect(C, b.x2, row * P, b.x1, (row + 1) * P);
                else
                    Rect(C, b.x1, row * P, b.x2, (row + 1) * P);
            }
    };
    for (const bool winding : {true, false}) {
        SCOPED_TRACE(winding ? "non-zero" : "even-odd");
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(W, 2, kvcrmCOLORINTENSITY));
        c.SetWinding(winding);
        c.SetColor(0xFF3080C0u);
        c.BeginShape();
        draw(c);
        TKelvoVectorCanvasShape* shape = c.EndShape();
        EXPECT_FALSE(shape->DenseIndex.empty()) << "the rows are unordered";
        ClearTo(c, 0);
        c.DrawShape(shape);
        std::vector<int32_t> recorded(size_t(2 * W), 0);
        for (int32_t row = 0; row < 2; ++row) {
            const auto& spans = shape->ScanLines[size_t(row)].Spans;
            for (int32_t k = 0; k < spans.Count; ++k)
                for (int32_t x = spans[k].x; x < spans[k].x + spans[k].Length; ++x)
                    recorded[size_t(row * W + x)] = spans[k].Coverage;
        }
        delete shape;
        EXPECT_EQ(recorded, want);
        const std::vector<uint32_t> drawnFromSpans = Pixels(c);
        ClearTo(c, 0);
        draw(c);
        c.Render();
        for (int32_t i = 0; i < 2 * W; ++i) {
            const uint32_t pixel =
                want[size_t(i)] ? BlendARGB(0, 0xFF3080C0u, (255 * uint32_t(want[size_t(i)])) >> 8) : 0;
            EXPECT_EQ(c.GetBuffer()[i], pixel) << "drawn straight, row " << i / W << ", column " << i % W;
            EXPECT_EQ(drawnFromSpans[size_t(i)], pixel) << "recorded, row " << i / W << ", column " << i % W;
        }
    }
}

// Curves flatten by halving until the chord's midpoint lies within Tolerance of the curve's: for this curve the
// distance is 2048 / 4^depth, so the tolerance alone decides the depth. Each piece ends at the curve point
// B((2i + 1) / 2^(depth + 1)), computed here from the Bezier formula, and the curve's end point follows.
TEST(VectorCanvas, CurvesFlattenToTheirTolerance) {
    const struct { int32_t tolerance, pieces; } cases[] = {{2049, 1}, {2048, 2}, {100, 8}, {33, 8}, {32, 16}, {1, 64}};
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(16, 16, kvcrmCOLORINTENSITY));
        c.BeginShape();
        c.MoveTo(0, 0);
        c.QuadraticCurveTo(1024, 4096, 2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, t.tolerance, 16);
        TKelvoVectorCanvasShape* shape = c.EndShape();
        std::vector<std::pair<int32_t, int32_t>> got, want{{0, 0}};
        for (int32_t i = 0; i < shape->Commands.Count; ++i)
            got.emplace_back(shape->Commands[i].x, shape->Commands[i].y);
        delete shape;
        for (int32_t i = 0; i < t.pieces; ++i) {
            const double u = (2.0 * i + 1) / (2.0 * t.pieces);
            want.emplace_back(int32_t(2 * u * (1 - u) * 1024 + u * u * 2048), int32_t(2 * u * (1 - u) * 4096));
        }
        want.emplace_back(2048, 0);
        EXPECT_EQ(got, want) << "tolerance " << t.tolerance;
    }
}

TEST(VectorCanvas, ColourIntensityBlendsCoverageAsWeight) {
    const struct {
        uint32_t colour, dst;
        int32_t right; // 256: whole pixel, 128: half
        uint32_t want;
    } cases[] = {
        {0xFFEEDDAA, 0, P, 0xFEECDBA8},                    // full coverage blends with weight 254
        {0x80FF0000, 0, P, BlendARGB(0, 0x80FF0000, 127)}, // alpha folds into the weight
        {0xFF0000FF, 0x80FF0000, 128, BlendARGB(0x80FF0000, 0xFF0000FF, 127)},
        {0x00FFFFFF, 0x11223344, P, 0x11223344}, // transparent colour changes nothing
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(2, 1, kvcrmCOLORINTENSITY));
        ClearTo(c, t.dst);
        c.SetColor(t.colour);
        Rect(c, 0, 0, t.right, P);
        c.Render();
        EXPECT_EQ(c.GetBuffer()[0], t.want) << std::hex << t.colour;
        EXPECT_EQ(c.GetBuffer()[1], t.dst);
    }
}

TEST(VectorCanvas, SpanBlendMatchesTheHelperOnRandomPixels) {
    std::mt19937 rng(5);
    TKelvoVectorCanvas c;
    constexpr int32_t kW = 160;
    ASSERT_TRUE(c.SetSize(kW, 4, kvcrmCOLORINTENSITY));
    const uint32_t backgrounds[2] = {uint32_t(rng()), uint32_t(rng())};
    for (int round = 0; round < 200; ++round) {
        // Random pixels, uniform rows, and uniform rows broken here and there (runs of equal pixels may be blended
        // once, and a background met again in a later row of the same render may take the result found before).
        // Rows 0 and 3 share one background, rows 1 and 2 another, the same in every render, each with a new colour.
        // Every fourth render draws over the pixel its colour gives back unchanged (pixels left as they are need not
        // be written), broken here and there by pixels that do change. The runs start and end at any column, so
        // that their lengths leave every remainder by the blend's groups of four, sixteen and thirty-two pixels; the
        // breaks come one pixel in 8 or one in 64, so that long stretches of equal pixels end at any column.
        const uint32_t colour = rng(), w = ((colour >> 24) * 255) >> 8;
        const int32_t left = round % 3 == 0 ? 0 : int32_t(rng() % kW);
        const int32_t right = round % 3 == 0 ? kW : left + 1 + int32_t(rng() % uint32_t(kW - left));
        const uint32_t breaks = round % 5 < 2 ? 8 : 64;
        uint32_t fixedPoint = uint32_t(rng());
        for (int k = 0; k < 1024 && BlendARGB(fixedPoint, colour, w) != fixedPoint; ++k)
            fixedPoint = BlendARGB(fixedPoint, colour, w); // each channel moves monotonically toward the colour
        ASSERT_EQ(BlendARGB(fixedPoint, colour, w), fixedPoint);
        std::vector<uint32_t> before(kW * 4);
        for (size_t i = 0; i < before.size(); ++i) {
            const bool broken = rng() % breaks == 0;
            switch (round % 4) {
            case 0:
                before[i] = uint32_t(rng());
                break;
            case 1:
                before[i] = backgrounds[(i / kW + 1) / 2 % 2];
                break;
            case 2:
                before[i] = broken ? uint32_t(rng()) : backgrounds[(i / kW + 1) / 2 % 2];
                break;
            default:
                before[i] = broken ? uint32_t(rng()) : fixedPoint;
            }
        }
        std::copy(before.begin(), before.end(), c.GetBuffer());
        c.SetColor(colour);
        Rect(c, left * P, 0, right * P, 4 * P);
        c.Render();
        for (size_t i = 0; i < before.size(); ++i) {
            const bool inside = int32_t(i % kW) >= left && int32_t(i % kW) < right;
            ASSERT_EQ(c.GetBuffer()[i], inside ? BlendARGB(before[i], colour, w) : before[i])
                << "round " << round << " pixel " << i;
        }
    }
}

TEST(VectorCanvas, DraftModeFillsWholePixels) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(16, 12, kvcrmDRAFT));
    c.SetWinding(true);
    TSpanList want;
    for (int32_t r = 0; r < 10; ++r)
        want.emplace_back(r, 0, 11, 255);
    EXPECT_EQ(RecordedSpans(c, [](TKelvoVectorCanvas& k) { Rect(k, 0, 0, 10 * P, 10 * P); }), want)
        << "both edge columns are filled; the bottom edge's row is not";

    // Nested squares: even-odd leaves the inner square's inside empty (its edge columns drawn), non-zero fills it.
    auto nested = [](TKelvoVectorCanvas& k) {
        Rect(k, 0, 0, 10 * P, 10 * P);
        Rect(k, 3 * P, 3 * P, 7 * P, 7 * P);
    };
    c.SetWinding(false);
    const TSpanList evenOdd = RecordedSpans(c, nested);
    EXPECT_EQ(std::count(evenOdd.begin(), evenOdd.end(), std::make_tuple(4, 0, 4, 255)), 1);
    EXPECT_EQ(std::count(evenOdd.begin(), evenOdd.end(), std::make_tuple(4, 7, 4, 255)), 1);
    c.SetWinding(true);
    EXPECT_EQ(RecordedSpans(c, nested), want);

    // Opaque colours overwrite, transparent ones draw nothing.
    for (uint32_t colour : {0xFF102030u, 0x00102030u}) {
        ClearTo(c, 0x55555555);
        c.SetColor(colour);
        Rect(c, P, P, 3 * P, 3 * P);
        c.Render();
        EXPECT_EQ(c.GetBuffer()[1 * 16 + 2], colour >> 24 ? colour : 0x55555555u);
    }
}

// Edges that start above the canvas are walked through the hidden rows first: cut at the top, a polygon draws
// exactly the rows the same polygon drawn lower, wholly inside a taller canvas, draws there. Steep and shallow
// slopes, both x directions and both orientations of the polygon.
TEST(VectorCanvas, DraftEdgesEnteringFromAboveKeepTheirCourse) {
    const struct {
        int32_t topX, topY, leftX, rightX, bottomY; // whole pixels; the top vertex lies above the canvas
    } cases[] = {
        {40, -3, 1, 79, 17},  // shallow both ways: several x steps per row
        {70, -7, 2, 75, 12},  // shallow to the left, steep to the right
        {5, -11, 0, 78, 9},   // steep to the left, very shallow to the right
        {33, -1, 12, 61, 25}, // one hidden row
        {60, -25, 3, 64, 14}, // more hidden rows than visible ones
        {47, -4, 46, 49, 19}, // nearly vertical, one step in a few rows
    };
    const int32_t w = 80, h = 20;
    for (const auto& t : cases)
        for (const bool clockwise : {true, false})
            for (const bool nonZero : {true, false}) {
                const int32_t shift = 1 - t.topY;
                auto draw = [&](TKelvoVectorCanvas& C, int32_t Dy) {
                    C.SetWinding(nonZero);
                    C.MoveTo(t.topX * P, (t.topY + Dy) * P);
                    if (clockwise) {
                        C.LineTo(t.rightX * P, (t.bottomY + Dy) * P);
                        C.LineTo(t.leftX * P, (t.bottomY + Dy) * P);
                    } else {
                        C.LineTo(t.leftX * P, (t.bottomY + Dy) * P);
                        C.LineTo(t.rightX * P, (t.bottomY + Dy) * P);
                    }
                    C.Render();
                };
                TKelvoVectorCanvas cut, whole;
                ASSERT_TRUE(cut.SetSize(w, h, kvcrmDRAFT));
                ASSERT_TRUE(whole.SetSize(w, h + shift, kvcrmDRAFT));
                cut.SetColor(0xFFFFFFFF);
                whole.SetColor(0xFFFFFFFF);
                draw(cut, 0);
                draw(whole, shift);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ASSERT_EQ(cut.GetBuffer()[y * w + x], whole.GetBuffer()[(y + shift) * w + x])
                            << "top " << t.topX << "," << t.topY << (clockwise ? " clockwise" : " anticlockwise")
                            << " pixel " << x << "," << y;
            }
}

// Thousands of polygons crossing every row: the fill sorts each row's edges instead of inserting them one by one
// into a list, so this takes milliseconds where the quadratic insertion took seconds.
TEST(VectorCanvas, DraftFillOfManyOverlappingPolygonsStaysCheap) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(64, 64, kvcrmDRAFT));
    c.SetColor(0xFFFFFFFF);
    c.SetWinding(true);
    for (int32_t i = 0; i < 4000; ++i) {
        const int32_t x = (i * 7) % 50 * P + (i % 3) * 100;
        c.MoveTo(x, -P);
        c.LineTo(x + 4 * P, -P);
        c.LineTo(x + 4 * P + 37, 70 * P);
        c.LineTo(x + 37, 70 * P);
    }
    c.Render();
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(c.GetBuffer()[y * 64 + x], x <= 53 ? 0xFFFFFFFFu : 0u) << x << "," << y;
}

// Draft interiors against a point-in-polygon test: every pixel whose centre lies at least 1.5 pixels from every edge.
TEST(VectorCanvas, DraftInteriorsMatchPointInPolygon) {
    std::mt19937 rng(110);
    const int32_t w = 40, h = 30;
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(w, h, kvcrmDRAFT));
    c.SetColor(0xFFFFFFFF);
    int32_t checked = 0;
    for (int i = 0; i < 600; ++i) {
        const bool nonZero = i % 2 == 0;
        std::vector<std::pair<int32_t, int32_t>> pts(3 + rng() % 7);
        for (auto& p : pts) // whole pixels; some reach above, left of, right of or below the canvas
            p = {int32_t(rng() % 60) - 10, int32_t(rng() % 50) - 10};
        ClearTo(c, 0);
        c.SetWinding(nonZero);
        for (size_t k = 0; k < pts.size(); ++k) {
            if (k == 0)
                c.MoveTo(pts[k].first * P, pts[k].second * P);
            else
                c.LineTo(pts[k].first * P, pts[k].second * P);
        }
        c.Render();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                int wind = 0;
                double nearest = 1e9;
                for (size_t k = 0; k < pts.size(); ++k) {
                    const double x0 = pts[k].first, y0 = pts[k].second;
                    const double x1 = pts[(k + 1) % pts.size()].first, y1 = pts[(k + 1) % pts.size()].second;
                    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
                    const double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
                    nearest = std::min(nearest, std::hypot(px - x0 - t * dx, py - y0 - t * dy));
                    if ((y0 <= py) != (y1 <= py) && x0 + (py - y0) * dx / dy > px)
                        wind += y1 > y0 ? 1 : -1;
                }
                if (nearest < 1.5)
                    continue;
                const bool inside = nonZero ? wind != 0 : (wind & 1) != 0;
                ASSERT_EQ(c.GetBuffer()[y * w + x] != 0, inside) << "polygon " << i << " pixel " << x << "," << y;
                ++checked;
            }
    }
    EXPECT_GT(checked, 200000);
}

namespace {

// The draft fill as its rule reads, for whole-pixel polygons: every edge walked from its top row down one row at a
// time, each row's edges ordered by the middle of their x range (of equal ones the later first), spans between
// them by the fill rule, the rows those of the polygons' points on the canvas.
struct TPlainDraftEdge {
    int32_t y0, y1, x, adx, ady, len, xstep, dir, xmin = 0, xmax = 0;
    int64_t err;
    bool xmajor;
};

std::vector<uint8_t> PlainDraftFill(const std::vector<std::vector<std::pair<int32_t, int32_t>>>& Polygons, int32_t W,
                                    int32_t H, bool NonZero) {
    std::vector<uint8_t> inked(size_t(W) * H, 0);
    std::vector<TPlainDraftEdge> edges;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const auto& poly : Polygons)
        for (const auto& p : poly) {
            lo = std::min(lo, p.second);
            hi = std::max(hi, p.second);
        }
    if (lo > hi)
        return inked;
    auto add = [&](std::pair<int32_t, int32_t> A, std::pair<int32_t, int32_t> B) {
        if (A.second == B.second)
            return;
        const bool up = B.second < A.second;
        const auto top = up ? B : A, bottom = up ? A : B;
        TPlainDraftEdge e{};
        e.y0 = top.second;
        e.y1 = bottom.second;
        e.x = top.first;
        e.adx = std::abs(bottom.first - top.first);
        e.ady = e.y1 - e.y0;
        e.xmajor = e.ady < e.adx;
        e.len = e.xmajor ? e.adx : e.ady;
        e.err = (up ? -1 : 0) + e.len / 2;
        e.xstep = bottom.first < top.first ? -1 : 1;
        e.dir = up ? -1 : 1;
        edges.push_back(e);
    };
    for (const auto& poly : Polygons) {
        if (poly.size() <= 2)
            continue;
        for (size_t j = 1; j < poly.size(); ++j)
            add(poly[j - 1], poly[j]);
        if (poly.back() != poly.front())
            add(poly.back(), poly.front());
    }
    auto step = [](TPlainDraftEdge& E) {
        if (!E.xmajor) {
            E.xmin = E.xmax = E.x;
            E.err += E.adx;
            if (E.err >= E.len) {
                E.err -= E.len;
                E.x += E.xstep;
            }
            return;
        }
        const int64_t k = (E.len - E.err - 1) / E.ady;
        const int32_t to = int32_t(E.x + k * E.xstep);
        E.xmin = std::min(E.x, to);
        E.xmax = std::max(E.x, to);
        E.x = to + E.xstep;
        E.err += k * E.ady + E.ady - E.adx;
    };
    const int32_t first = std::clamp(lo, 0, H - 1), last = std::clamp(hi, 0, H - 1);
    for (int32_t row = std::min(lo, first); row <= last; ++row) {
        std::vector<size_t> active;
        for (size_t i = 0; i < edges.size(); ++i)
            if (edges[i].y0 <= row && row < edges[i].y1) {
                step(edges[i]);
                active.push_back(i);
            }
        if (row < first)
            continue;
        std::stable_sort(active.begin(), active.end(), [&](size_t A, size_t B) {
            const int64_t a = int64_t(edges[A].xmin) + edges[A].xmax, b = int64_t(edges[B].xmin) + edges[B].xmax;
            return a != b ? a < b : A > B;
        });
        auto span = [&](int32_t X0, int32_t X1) {
            for (int32_t x = std::max(std::min(X0, X1), 0); x <= std::min(std::max(X0, X1), W - 1); ++x)
                inked[size_t(row) * W + x] = 1;
        };
        if (!NonZero) {
            for (size_t k = 0; k + 1 < active.size(); k += 2)
                span(edges[active[k]].xmin, edges[active[k + 1]].xmax);
            continue;
        }
        if (active.size() < 2)
            continue;
        int32_t a = edges[active[0]].xmin, b = edges[active[1]].xmax, w = edges[active[0]].dir + edges[active[1]].dir;
        for (size_t k = 2; k < active.size(); ++k) {
            if (w != 0) {
                const int32_t e = edges[active[k - 1]].xmin, f = edges[active[k]].xmax;
                if (e <= b && f >= a) {
                    a = std::min(a, e);
                    b = std::max(b, f);
                } else {
                    span(a, b);
                    a = e;
                    b = f;
                }
            }
            w += edges[active[k]].dir;
        }
        span(a, b);
    }
    return inked;
}

} // namespace

// Many subpaths a render, some of one or two points, some closed and continued from their start, rendered one after
// another on one canvas: the draft fill keeps every subpath's points apart and gives the pixels of its plain rule.
TEST(VectorCanvas, DraftSubpathsFillAsThePlainRule) {
    std::mt19937 rng(2026);
    TKelvoVectorCanvas c;
    for (int round = 0; round < 400; ++round) {
        const int32_t w = 1 + int32_t(rng() % 70), h = 1 + int32_t(rng() % 50);
        ASSERT_TRUE(c.SetSize(w, h, kvcrmDRAFT));
        ClearTo(c, 0);
        c.SetColor(0xFF000000u | rng());
        const bool nonZero = rng() % 2 == 0;
        c.SetWinding(nonZero);
        std::vector<std::vector<std::pair<int32_t, int32_t>>> polygons;
        const int32_t subpaths = 1 + int32_t(rng() % (round % 4 == 0 ? 300 : 12));
        for (int32_t s = 0; s < subpaths; ++s) {
            auto point = [&] {
                return std::pair{int32_t(rng() % uint32_t(130 * P)) - 30 * P,
                                 int32_t(rng() % uint32_t(100 * P)) - 25 * P};
            };
            auto pixel = [](std::pair<int32_t, int32_t> Q) { return std::pair{Q.first / P, Q.second / P}; };
            const auto start = point();
            c.MoveTo(start.first, start.second);
            std::vector<std::pair<int32_t, int32_t>> poly{pixel(start)};
            auto last = start;
            for (int32_t k = int32_t(rng() % 7); k > 0; --k) {
                last = point();
                c.LineTo(last.first, last.second);
                poly.push_back(pixel(last));
            }
            if (last != start) // the closing line, drawn by the next MoveTo, ClosePath or Render
                poly.push_back(pixel(start));
            polygons.push_back(poly);
            if (rng() % 4 == 0) { // a line after ClosePath opens a subpath at the closed one's start
                c.ClosePath();
                const auto next = point();
                c.LineTo(next.first, next.second);
                polygons.push_back({pixel(start), pixel(next), pixel(start)});
            }
        }
        c.Render();
        const std::vector<uint8_t> want = PlainDraftFill(polygons, w, h, nonZero);
        for (int32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(c.GetBuffer()[i] != 0, want[size_t(i)] != 0)
                << "round " << round << " (" << subpaths << " subpaths), pixel " << i % w << "," << i / w;
    }
}

TEST(VectorCanvas, SubPixelModesResolveThreeCoverages) {
    for (const auto mode : {kvcrmRGB, kvcrmBGR}) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(8, 2, mode));
        ClearTo(c, 0x00405060);
        c.SetColor(0xFFFFFFFF);
        Rect(c, 2 * P, 0, 6 * P, P);
        c.Render();
        EXPECT_EQ(c.GetBuffer()[3], 0xFEFDFDFDu) << "full sub-pixels: alpha 762 / 3, channels 255 * 254 / 256";
        EXPECT_EQ(c.GetBuffer()[0], 0x00405060u) << "touched row, no coverage: colour kept, alpha 0";
        EXPECT_EQ(c.GetBuffer()[8], 0x00405060u) << "untouched row unchanged";
        // The filter spreads the edge: the pixel left of the fill sees coverage only in its rightmost sub-pixel,
        // which drives channel 0 in RGB order and channel 2 in BGR order.
        const uint32_t left = c.GetBuffer()[1];
        const uint32_t near = mode == kvcrmRGB ? left & 255 : (left >> 16) & 255;
        const uint32_t far = mode == kvcrmRGB ? (left >> 16) & 255 : left & 255;
        EXPECT_GT(near, far);
    }
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(4, 3, kvcrmRGB));
    ClearTo(c, 0xFF112233);
    c.Render(); // an empty path still resolves row 0
    EXPECT_EQ(c.GetBuffer()[0], 0x00112233u);
    EXPECT_EQ(c.GetBuffer()[4], 0xFF112233u);
}

// The sub-pixel resolve remembers what the last pixel of each of a few classes of coverage became over the same
// background. Rows of one coverage each (a level edge at a height of its own) carry, every 8 pixels, a bump one
// sub-pixel wide and one to four units high, at each of the three sub-pixels in turn: after the filter, pixels whose
// coverage differs from the row's by a level or two in one sub-pixel, each of which must take its own blend. Over a
// plain background and rows of two colours, under colours whose channels differ: the plain resolve's pixels and alpha.
TEST(VectorCanvas, SubPixelResolveTellsCoveragesALevelApart) {
    constexpr int32_t w = 96, h = 64;
    for (const auto mode : {kvcrmRGB, kvcrmBGR})
        for (const uint32_t colour : {0xFFFFFFFFu, 0xC0E01A7Fu}) {
            std::vector<uint32_t> pixels[2];
            for (const bool shortcuts : {true, false}) {
                TKelvoVectorCanvas c;
                ASSERT_TRUE(c.SetSize(w, h, mode));
                for (int32_t i = 0; i < w * h; ++i)
                    c.GetBuffer()[i] = i / w % 5 == 4 && i % 7 < 3 ? 0x80102030u : 0x00405060u;
                c.RasterShortcuts = shortcuts;
                c.SetColor(colour);
                c.SetWinding(true);
                for (int32_t r = 0; r < h; ++r) {
                    const int32_t top = r * P + 17 + r * 97 % 220;
                    Rect(c, 0, top, w * P, (r + 1) * P);
                    for (int32_t k = 0; k < w / 8; ++k) {
                        const int32_t x = (8 * k + 4) * P + k % 3 * P / 3, bump = 1 + (r / 3 + k) % 4;
                        Rect(c, x, top - bump, x + P / 3, top);
                    }
                }
                c.Render();
                pixels[shortcuts] = Pixels(c);
            }
            ASSERT_EQ(pixels[1], pixels[0]) << "mode " << int(mode) << ", colour " << std::hex << colour;
        }
}

// Rows that a shape's upright sides cross whole share one set of cells; a row among them that holds cells of its
// own (a dot over the left side) is swept apart, and the shared rows after it may not take its pixels as those of
// the row above. The dot in each row of the band in turn, over a plain background, in every mode that keeps cells:
// the plain rule's pixels.
TEST(VectorCanvas, SharedRowsAroundARowOfTheirOwnKeepTheirPixels) {
    constexpr int32_t w = 24, h = 16;
    for (const auto mode : {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR})
        for (int32_t dot = 2; dot < 14; ++dot) {
            std::vector<uint32_t> pixels[2];
            for (const bool shortcuts : {true, false}) {
                TKelvoVectorCanvas c;
                ASSERT_TRUE(c.SetSize(w, h, mode));
                ClearTo(c, 0xFF405060);
                c.RasterShortcuts = shortcuts;
                c.SetColor(0xC0E0A010);
                c.SetWinding(true);
                Rect(c, 3 * P + 77, P + 40, 17 * P + 200, 14 * P + 100);
                Rect(c, 2 * P + 30, dot * P + 60, 4 * P + 10, dot * P + 200);
                c.Render();
                pixels[shortcuts] = Pixels(c);
            }
            ASSERT_EQ(pixels[1], pixels[0]) << "mode " << int(mode) << ", dot in row " << dot;
        }
}

TEST(VectorCanvas, PathOperationsEmitTheDocumentedCommands) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(32, 32, kvcrmCOLORINTENSITY));
    c.SetHandleUDD(true);
    auto commands = [&](auto Draw) {
        c.BeginShape();
        Draw();
        TKelvoVectorCanvasShape* s = c.EndShape();
        std::vector<TKelvoVectorCanvasCommand> out(s->Commands.Items.begin(),
                                                   s->Commands.Items.begin() + s->Commands.Count);
        delete s;
        return out;
    };
    const int32_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {10, 20, 30, 40, 50, 60};
    auto rect = commands([&] { c.Rectangle(0, 0, 8 * P, 4 * P, a, b); });
    ASSERT_EQ(rect.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(rect[2].V, rect[2].V + 6), std::vector<int32_t>(b, b + 6));
    EXPECT_EQ(std::vector<int32_t>(rect[3].V, rect[3].V + 6), (std::vector<int32_t>{1, 20, 3, 40, 5, 60}));

    auto ellipse = commands([&] { c.Ellipse(16 * P, 16 * P, 8 * P, 4 * P, 4, a, b); });
    ASSERT_EQ(ellipse.size(), 5u);
    EXPECT_EQ(ellipse[0].Type, kvcctMOVETO);
    EXPECT_EQ(ellipse[0].x, 24 * P);
    EXPECT_EQ(ellipse[1].y, 20 * P);
    EXPECT_EQ(ellipse[2].x, 8 * P);
    EXPECT_TRUE(commands([&] { c.Ellipse(0, 0, P, P, 0, a, b); }).empty());

    // A control point on the chord's middle: one midpoint, then the end point.
    c.MoveTo(0, 0);
    auto straight = commands([&] {
        c.MoveTo(0, 0);
        c.QuadraticCurveTo(4 * P, 4 * P, 8 * P, 8 * P, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 32);
    });
    ASSERT_EQ(straight.size(), 3u);
    EXPECT_EQ(straight[1].x, 4 * P);
    EXPECT_EQ(straight[2].x, 8 * P);

    // A tolerance of 0 counts as 1 and the depth is capped, so even a huge depth ends in bounded work.
    auto curve = commands([&] {
        c.MoveTo(0, 0);
        c.CubicCurveTo(0, 1 << 28, 1 << 28, 0, 1 << 20, 1 << 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 1000000);
    });
    EXPECT_LE(curve.size(), (1u << 17) + 2);
    EXPECT_EQ(curve.back().x, 1 << 20);

    TKelvoVectorCanvasPoints one = {{P, P, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(commands([&] { c.Polygon(one); }).size(), 1u);
    EXPECT_TRUE(commands([&] { c.Polygon({}); }).empty());
}

// A LineTo after ClosePath or Render without MoveTo opens a subpath at the current point: the start cell is counted
// once and the new subpath is closed like any other.
TEST(VectorCanvas, LineToWithoutMoveToOpensASubpath) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(16, 16, kvcrmCOLORINTENSITY));
    c.SetWinding(true);
    const TSpanList explicitMove = RecordedSpans(c, [](TKelvoVectorCanvas& k) {
        k.MoveTo(P + 64, P + 64);
        k.LineTo(9 * P, P + 64);
        k.LineTo(P + 64, 9 * P);
        k.ClosePath();
        k.MoveTo(P + 64, P + 64);
        k.LineTo(P + 64, 12 * P + 32);
        k.LineTo(12 * P, 12 * P + 32);
    });
    const TSpanList implicitMove = RecordedSpans(c, [](TKelvoVectorCanvas& k) {
        k.MoveTo(P + 64, P + 64);
        k.LineTo(9 * P, P + 64);
        k.LineTo(P + 64, 9 * P);
        k.ClosePath();
        k.LineTo(P + 64, 12 * P + 32);
        k.LineTo(12 * P, 12 * P + 32);
    });
    EXPECT_EQ(implicitMove, explicitMove);

    // The same after Render: the first Render consumes the path, the LineTo starts at its closing point.
    ClearTo(c, 0);
    c.SetColor(0xFFFFFFFF);
    Rect(c, 2 * P + 100, 2 * P + 100, 6 * P, 6 * P);
    c.Render();
    const std::vector<uint32_t> first = Pixels(c);
    ClearTo(c, 0);
    c.LineTo(6 * P, 2 * P + 100);
    c.LineTo(6 * P, 6 * P);
    c.LineTo(2 * P + 100, 6 * P);
    c.Render();
    EXPECT_EQ(Pixels(c), first);
    c.Render(); // nothing left to draw
    EXPECT_EQ(Pixels(c), first);
}

TEST(VectorCanvas, LongLinesUseWideArithmetic) {
    // A half-plane bounded by a vertical edge at x = 5.5 pixels, drawn as a triangle reaching 2^30 units away.
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(12, 6, kvcrmCOLORINTENSITY));
    c.SetWinding(true);
    const TSpanList spans = RecordedSpans(c, [](TKelvoVectorCanvas& k) {
        k.MoveTo(5 * P + 128, -(1 << 30));
        k.LineTo(5 * P + 128, 1 << 30);
        k.LineTo(-(1 << 30), 0);
    });
    for (int32_t r = 1; r < 6; ++r) {
        EXPECT_NE(std::find(spans.begin(), spans.end(), std::make_tuple(r, 0, 5, 255)), spans.end()) << r;
        EXPECT_NE(std::find(spans.begin(), spans.end(), std::make_tuple(r, 5, 1, 128)), spans.end()) << r;
    }
    // A nearly level edge 2^31 units long: each row piece crosses millions of columns outside the canvas.
    const TSpanList level = RecordedSpans(c, [](TKelvoVectorCanvas& k) {
        k.MoveTo(-(1 << 30), 0);
        k.LineTo((1 << 30) - 1, 6 * P);
        k.LineTo(-(1 << 30), 6 * P);
    });
    EXPECT_EQ(level, (TSpanList{{3, 0, 12, 255}, {4, 0, 12, 255}, {5, 0, 12, 255}}));
    // Extreme coordinates in every mode end promptly and stay inside the buffers.
    for (const auto mode : {kvcrmDRAFT, kvcrmCOLORINTENSITY, kvcrmRGB}) {
        ASSERT_TRUE(c.SetSize(12, 6, mode));
        c.SetHandleUDD(true);
        c.MoveTo(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, 0, 0, 0, 0);
        c.LineTo(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, 0, 0, 0, 0);
        c.LineTo(INT32_MIN, INT32_MAX, 0, 0, 0, 0, 0, 0);
        c.LineTo(INT32_MAX, 300, 0, 0, 0, 0, 0, 0);
        c.Render();
    }
}

TEST(VectorCanvas, InterpolateValueClampsAndUsesWideProducts) {
    TKelvoVectorCanvas c;
    EXPECT_EQ(c.InterpolateValue(5, 0, 100, 0, 10), 0) << "without values everything is 0";
    c.SetHandleUDD(true);
    const struct {
        int32_t t, va, vb, ta, tb, want;
    } cases[] = {
        {5, 0, 100, 0, 10, 50},
        {-3, 0, 100, 0, 10, 0},
        {20, 0, 100, 0, 10, 100},
        {7, 100, 0, 0, 10, 30},
        // T running from a larger TA to a smaller TB: the same line read the other way round.
        {5, 0, 100, 10, 0, 50},
        {3, 100, 0, 10, 0, 30},
        {-2, 0, 100, 10, 0, 100},
        {12, 0, 100, 10, 0, 0},
        {-7, 5, -95, 0, -10, -65},
        {3, 42, 7, 3, 3, 42},
        {0, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 0},
        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN},
    };
    for (const auto& t : cases)
        EXPECT_EQ(c.InterpolateValue(t.t, t.va, t.vb, t.ta, t.tb), t.want) << t.t << " " << t.va << " " << t.vb;
}

namespace {

uint32_t GradientHook(void*, int32_t, int32_t, int32_t V0, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0xFF000000u | uint32_t(std::clamp(V0, 0, 255));
}

} // namespace

// Values given at the corners of a rectangle reach the colour hook interpolated across it.
TEST(VectorCanvas, PerVertexValuesMakeAGradient) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(64, 8, kvcrmDRAFT));
    c.SetHandleUDD(true);
    c.ClearUDDBuffer = true;
    c.CustomColorHook = GradientHook;
    ClearTo(c, 0);
    const int32_t a[6] = {0, 0, 0, 0, 0, 0}, b[6] = {252, 0, 0, 0, 0, 0};
    c.Rectangle(0, 0, 63 * P, 8 * P, a, b);
    c.Render();
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_NEAR(int32_t(c.GetBuffer()[y * 64 + x] & 255), std::min(x, 63) * 4, 4) << x << "," << y;

    // The value line of a horizontal edge: one value cell per column, values stepping evenly.
    ASSERT_TRUE(c.SetSize(16, 4, kvcrmCOLORINTENSITY));
    const int32_t* e = nullptr;
    c.MoveTo(0, 0, 0, 0, 0, 0, 0, 0);
    c.LineTo(10 * P, 0, 100, 100, 100, 100, 100, 100);
    c.LineTo(10 * P, 3 * P, 100, 100, 100, 100, 100, 100);
    c.Render();
    e = c.GetUDDEntry(3, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[1], 30);
    EXPECT_EQ(e[6], 30);

    // Value lines running left, right, up and down: every row and column steps evenly from 0 to 100, whichever way
    // its edges run. The first rectangle's top edge runs left and its left edge down; the second's left edge runs up.
    const auto checkRows = [&](const char* Name, auto Expect) {
        for (int32_t r = 0; r <= 2; ++r)
            for (int32_t x = 0; x <= 10; ++x)
                for (int k = 1; k <= 6; ++k)
                    ASSERT_EQ(c.GetUDDEntry(x, r)[k], Expect(x, r)) << Name << " column " << x << " row " << r;
    };
    ASSERT_TRUE(c.SetSize(16, 12, kvcrmCOLORINTENSITY));
    c.MoveTo(10 * P, 0, 100, 100, 100, 100, 100, 100);
    c.LineTo(0, 0, 0, 0, 0, 0, 0, 0);
    c.LineTo(0, 2 * P, 0, 0, 0, 0, 0, 0);
    c.LineTo(10 * P, 2 * P, 100, 100, 100, 100, 100, 100);
    c.Render();
    checkRows("leftward top edge", [](int32_t X, int32_t) { return 10 * X; });
    c.MoveTo(0, 10 * P, 100, 100, 100, 100, 100, 100);
    c.LineTo(0, 0, 0, 0, 0, 0, 0, 0);
    c.LineTo(2 * P, 0, 0, 0, 0, 0, 0, 0);
    c.LineTo(2 * P, 10 * P, 100, 100, 100, 100, 100, 100);
    c.Render();
    for (int32_t r = 0; r < 10; ++r) // row 10 takes row 9's values as its margin
        for (int32_t x = 0; x <= 2; ++x)
            ASSERT_EQ(c.GetUDDEntry(x, r)[1], 10 * r) << "upward left edge, column " << x << " row " << r;

    // Lines reaching far beyond the canvas are clipped before they are walked.
    ASSERT_TRUE(c.SetSize(16, 16, kvcrmRGB));
    c.MoveTo(8 * P, -(1 << 30), 0, 0, 0, 0, 0, 0);
    c.LineTo(8 * P + 1, 1 << 30, 1 << 30, 0, 0, 0, 0, 0);
    c.LineTo(-(1 << 30), 3 << 20, 0, 0, 0, 0, 0, 0);
    c.Render();
}

// A slanted edge beyond the left or right side still anchors the columns between it and the canvas, through the one
// value cell of its steps in each row that lies nearest the canvas. Values 0 on the left corners and 1000 on the right
// ones (the second value runs the other way); the edge's cell in the row is worked out from its steps: FastLength of
// the edge in pixels plus one steps, step i at the truncated interpolation of i over the corners.
TEST(VectorCanvas, PerVertexValuesAnchoredBeyondTheSides) {
    const struct {
        const char* name;
        int32_t corners[4][2]; // pixels; the first two carry 0, the last two 1000
        int32_t row;
        int32_t want[8]; // at columns 0, 8, ..., 56 (a left anchor) or 8, 16, ..., 56, 63 (a right one)
    } cases[] = {
        // The left edge has 52 steps; in row 18 only step 21, at -40 + 30 * 20 / 51 = -29: 1000 (x + 29) / 89.
        {"wholly left", {{-40, 2}, {-10, 44}, {60, 44}, {60, 2}}, 18, {325, 415, 505, 595, 685, 775, 865, 955}},
        // 75 steps; row 12 holds steps 18 and 19, at -17 and -16, the nearer one anchoring: 1000 (x + 16) / 76.
        {"partly left", {{-30, 2}, {30, 46}, {60, 46}, {60, 2}}, 12, {210, 315, 421, 526, 631, 736, 842, 947}},
        // The right edge from (74, 44) up to (104, 2) has 52 steps; in row 28 only step 21, at 74 + 30 * 20 / 51 =
        // 85: 1000 (x - 4) / 81.
        {"wholly right", {{4, 2}, {4, 44}, {74, 44}, {104, 2}}, 28, {49, 148, 246, 345, 444, 543, 641, 728}},
    };
    for (const auto& t : cases) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(64, 48, kvcrmCOLORINTENSITY));
        c.SetHandleUDD(true);
        c.ClearUDDBuffer = true;
        for (int k = 0; k < 4; ++k) {
            const int32_t v = k < 2 ? 0 : 1000, x = t.corners[k][0] * P, y = t.corners[k][1] * P;
            if (k == 0)
                c.MoveTo(x, y, v, 1000 - v, v, v, v, v);
            else
                c.LineTo(x, y, v, 1000 - v, v, v, v, v);
        }
        c.Render();
        const bool right = t.corners[3][0] > 64;
        for (int32_t j = 0; j < 8; ++j) {
            const int32_t x = right ? std::min(8 * (j + 1), 63) : 8 * j;
            const int32_t* e = c.GetUDDEntry(x, t.row);
            EXPECT_EQ(e[1], t.want[j]) << t.name << ", column " << x;
            EXPECT_EQ(e[2], 1000 - t.want[j]) << t.name << ", column " << x;
            EXPECT_EQ(e[6], t.want[j]) << t.name << ", column " << x;
        }
    }

    // Edges 2^22 pixels long, values 0 along the left one and 1000 along the right one: one cell a row beyond the
    // sides keeps them cheap, and still anchors every row between the far ends of the steps in it nearest the canvas.
    // Row r's last step on the left edge, from (-4194303, 2) to (-10, 44) in pixels, is at about a fraction (r - 1) /
    // 42 of it; its first step on the right one, from (20, 46) to (4194303, 3), at about (46 - r) / 43 of it.
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(64, 48, kvcrmCOLORINTENSITY));
    c.SetHandleUDD(true);
    c.ClearUDDBuffer = true;
    c.BeginShape();
    c.MoveTo(-(1 << 30) + 77, 2 * P + 100, 0, 0, 0, 0, 0, 0);
    c.LineTo(-10 * P, 44 * P + 50, 0, 0, 0, 0, 0, 0);
    c.LineTo(20 * P + 3, 46 * P, 1000, 1000, 1000, 1000, 1000, 1000);
    c.LineTo((1 << 30) - 99, 3 * P, 1000, 1000, 1000, 1000, 1000, 1000);
    c.Render();
    TKelvoVectorCanvasShape* shape = c.EndShape();
    EXPECT_LT(shape->UDDCellCount, 1000);
    delete shape;
    for (int32_t r = 4; r < 44; ++r) {
        const double xl = -4194303 + 4194293.0 * (r - 1) / 42, xr = 20 + 4194283.0 * (46 - r) / 43;
        for (int32_t x : {0, 63})
            EXPECT_NEAR(c.GetUDDEntry(x, r)[1], 1000 * (x - xl) / (xr - xl), 2) << "row " << r << ", column " << x;
    }

    // 200 edges zigzagging between 300 and 10 pixels beyond the left side, each about 290 steps beyond it: the cells
    // beyond the sides stay out of the rows' lists, each row keeping the nearest (twice, as the side holds more than
    // one), not 58,000 cells.
    c.BeginShape();
    c.MoveTo(-300 * P, 2 * P + 100, 0, 0, 0, 0, 0, 0);
    for (int32_t k = 1; k <= 200; ++k)
        c.LineTo((k % 2 ? -10 : -300) * P, (k % 2 ? 44 : 2) * P + 100, k, 0, 0, 0, 0, 0);
    c.Render();
    shape = c.EndShape();
    EXPECT_LE(shape->UDDCellCount, 2 * 48);
    delete shape;
}

namespace {

// The value buffer from a model written straight from the rules: every value line sampled into value cells (one per
// pixel of a horizontal or vertical line, FastLength + 1 evenly spaced ones along a slanted one, a cell in the last
// cell's column replacing it when the row holds more than one), rows sorted and thinned, and each pair of
// neighbouring cells interpolated over its columns, widened by the margin at the row's first and last pair and above
// and below the first and last rows. Cells beyond the columns -1 .. the row width stay out of the sort: each side's
// nearest (of one column the latest) joins the sorted row at its end, twice when the side holds more than one. Where
// cells of different values share a column within, the sort (which is not stable) picks the one kept by the row's
// cells within those columns, whatever lies beyond them. The polygon (corners x, y, V0..V5) is rendered into C,
// recorded, to read back the rows that the cell rasteriser touched: the margins above and below follow them. Per entry:
// six values, and in Far whether a cell beyond the sides anchors it.
struct TModelValues {
    std::vector<int32_t> Want;
    std::vector<uint8_t> Far;
    const int32_t* At(const TKelvoVectorCanvas& C, int32_t X, int32_t Row) const {
        return &Want[(size_t(Row) * size_t(C.GetRowWidth()) + size_t(X)) * 6];
    }
};

TModelValues RenderAndModelValues(TKelvoVectorCanvas& C, const std::vector<std::array<int32_t, 8>>& Corners) {
    using TCell = TKelvoVectorCanvasUDDCell;
    const int32_t n = int32_t(Corners.size()), h = C.GetHeight(), rowWidth = C.GetRowWidth();
    const bool rgb = C.GetRenderingMode() == kvcrmRGB || C.GetRenderingMode() == kvcrmBGR;
    const int32_t margin = C.UDDMargin;
    C.BeginShape();
    for (int32_t k = 0; k < n; ++k) {
        const auto& p = Corners[size_t(k)];
        if (k == 0)
            C.MoveTo(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        else
            C.LineTo(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
    C.ClosePath();
    C.Render();
    TKelvoVectorCanvasShape* shape = C.EndShape();
    const int32_t firstRow = shape->Drawn.First, lastRow = shape->Drawn.Last;
    delete shape;

    std::vector<TKelvoVectorCanvasList<TCell>> rows(static_cast<size_t>(h));
    auto add = [&](int32_t X, int32_t Row, const int32_t* V) {
        if (Row < 0 || Row >= h)
            return;
        auto& cells = rows[size_t(Row)];
        if (cells.Count > 1 && cells[cells.Count - 1].x == X)
            --cells.Count;
        TCell& cell = cells.Add();
        cell.x = X;
        std::copy(V, V + 6, cell.V);
    };
    for (int32_t k = 0; k < n; ++k) {
        const auto &a = Corners[size_t(k)], &b = Corners[size_t((k + 1) % n)];
        const int32_t sx = rgb ? 3 : 1;
        const int32_t px0 = a[0] * sx / P, py0 = a[1] / P, px1 = b[0] * sx / P, py1 = b[1] / P;
        int32_t v[6];
        auto values = [&](int32_t T, int32_t TA, int32_t TB) {
            for (int j = 0; j < 6; ++j)
                v[j] = C.InterpolateValue(T, a[size_t(j + 2)], b[size_t(j + 2)], TA, TB);
            return v;
        };
        if (px0 == px1 && py0 == py1)
            add(px0, py0, values(0, 0, 0));
        else if (py0 == py1)
            for (int32_t x = std::min(px0, px1); x <= std::max(px0, px1); ++x)
                add(x, py0, values(x, px0, px1));
        else if (px0 == px1)
            for (int32_t y = std::min(py0, py1); y <= std::max(py0, py1); ++y)
                add(px0, y, values(y, py0, py1));
        else {
            const int32_t steps = FastLength(px1 - px0, py1 - py0) + 1;
            for (int32_t j = 1; j <= steps; ++j)
                add(C.InterpolateValue(j, px0, px1, 1, steps), C.InterpolateValue(j, py0, py1, 1, steps),
                    values(j, 1, steps));
        }
    }
    TModelValues model{std::vector<int32_t>(size_t(rowWidth) * size_t(h) * 6, 0),
                       std::vector<uint8_t>(size_t(rowWidth) * size_t(h), 0)};
    auto fill = [&](int32_t Row, int32_t A, int32_t B, const TCell& CA, const TCell& CB) {
        for (int32_t x = A; x <= B; ++x) {
            model.Far[size_t(Row) * size_t(rowWidth) + size_t(x)] = CA.x < -1 || CB.x > rowWidth;
            for (int j = 0; j < 6; ++j)
                model.Want[(size_t(Row) * size_t(rowWidth) + size_t(x)) * 6 + size_t(j)] =
                    C.InterpolateValue(x, CA.V[j], CB.V[j], CA.x, CB.x);
        }
    };
    for (int32_t r = firstRow; r <= lastRow; ++r) {
        // The cells within the columns -1 .. the row width, in order, between the nearest cell of each side beyond
        // them (of one column the latest), twice when that side holds more than one.
        TKelvoVectorCanvasList<TCell> cells;
        std::vector<TCell> left, right;
        for (int32_t k = 0; k < rows[size_t(r)].Count; ++k) {
            const TCell& cell = rows[size_t(r)][k];
            if (cell.x < -1)
                left.push_back(cell);
            else if (cell.x > rowWidth)
                right.push_back(cell);
            else
                cells.Add() = cell;
        }
        SortRowByX(cells);
        std::vector<TCell> row;
        for (size_t k = 0; k < std::min<size_t>(left.size(), 2); ++k)
            row.push_back(*std::max_element(left.rbegin(), left.rend(),
                                            [](const TCell& A, const TCell& B) { return A.x < B.x; }));
        row.insert(row.end(), cells.Items.begin(), cells.Items.begin() + cells.Count);
        for (size_t k = 0; k < std::min<size_t>(right.size(), 2); ++k)
            row.push_back(*std::min_element(right.rbegin(), right.rend(),
                                            [](const TCell& A, const TCell& B) { return A.x < B.x; }));
        cells.Items = row;
        cells.Count = int32_t(row.size());
        for (int32_t k = 1; k < cells.Count - 1;)
            if (cells[k].x == cells[k - 1].x)
                cells.Items.erase(cells.Items.begin() + k), --cells.Count;
            else
                ++k;
        for (int32_t k = 0; k + 1 < cells.Count; ++k) {
            const TCell &ca = cells[k], &cb = cells[k + 1];
            int32_t a = std::max(ca.x, 0), b = cb.x >= rowWidth ? rowWidth - 1 : cb.x;
            const bool first = k == 0, last = k + 2 == cells.Count;
            if (first || last || r == firstRow || r == lastRow) {
                for (int32_t m = 0; m < (rgb ? 3 * margin : margin); ++m) {
                    if (first && a > 0)
                        --a;
                    if (last && b + 1 < rowWidth)
                        ++b;
                }
                for (int32_t t = 1; t <= margin; ++t) {
                    if (r == firstRow && r - t >= 0)
                        fill(r - t, a, b, ca, cb);
                    if (r == lastRow && r + t < h)
                        fill(r + t, a, b, ca, cb);
                }
            }
            fill(r, a, b, ca, cb);
        }
    }
    return model;
}

} // namespace

// The value buffer against the model of the rules, on random polygons with fractional corners and distinct values
// at every corner, in both colour modes, half of them reaching beyond the left and right sides of the canvas, where
// a line's cells anchor the columns between it and the canvas, some of them zigzags crossing each row beyond a side
// many times. Every entry is compared, also those filled from a column that two lines share. 6000 polygons, the
// first 600 under an emulator.
TEST(VectorCanvas, PerVertexValuesMatchAModelOfTheRules) {
    std::mt19937 rng(4646);
    int64_t anchored = 0; // entries that a cell beyond the sides anchors
    const int polygons = GeneratedCases(6000);
    for (int i = 0; i < polygons; ++i) {
        const bool rgb = i % 3 == 2, beyond = i % 2 == 1;
        const int32_t w = 6 + int32_t(rng() % 20), h = 3 + int32_t(rng() % 12), margin = int32_t(rng() % 4);
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(w, h, rgb ? kvcrmRGB : kvcrmCOLORINTENSITY));
        c.SetHandleUDD(true);
        c.ClearUDDBuffer = true;
        c.UDDMargin = margin;
        c.Clear();
        // Every tenth a zigzag of many corners up to thirty widths beyond the sides, so that many lines cross each
        // row beyond a side, most of them farther than the nearest one seen before.
        const bool zigzag = i % 10 == 9;
        const int32_t n = zigzag ? 20 + int32_t(rng() % 40) : 3 + int32_t(rng() % 4);
        const int32_t reach = zigzag ? 30 : 3;
        std::vector<std::array<int32_t, 8>> corners(static_cast<size_t>(n)); // x, y, V0..V5
        for (auto& p : corners) {
            // Never on a row boundary; within the canvas's columns, or up to three widths beyond either side.
            p[0] = beyond ? int32_t(rng() % uint32_t((2 * reach + 1) * w * P)) - reach * w * P
                          : int32_t(rng() % uint32_t(w * P));
            p[1] = int32_t(rng() % uint32_t(h * 255)) / 255 * P + 1 + int32_t(rng() % 254);
            for (int k = 2; k < 8; ++k)
                p[size_t(k)] = int32_t(rng() % 20001) - 10000;
        }
        const TModelValues model = RenderAndModelValues(c, corners);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < c.GetRowWidth(); ++x) {
                anchored += model.Far[size_t(r) * size_t(c.GetRowWidth()) + size_t(x)];
                for (int j = 0; j < 6; ++j)
                    ASSERT_EQ(c.GetUDDEntry(x, r)[j + 1], model.At(c, x, r)[j])
                        << "polygon " << i << ", column " << x << ", row " << r << ", value " << j;
            }
    }
    EXPECT_GT(anchored, int64_t{40000} * polygons / 6000);
    RecordProperty("anchored_entries", int(anchored));
}

// Two edges of a triangle step in column -1 of row 34, with different values there: the one kept is the one the
// row's sort keeps with the row's cells within the columns -1 .. the row width, as for the same triangle moved onto
// the canvas, whose row keeps -60 there.
TEST(VectorCanvas, PerVertexValuesOfAColumnSharedBeyondASide) {
    for (const int32_t shift : {0, 100}) {
        TKelvoVectorCanvas c;
        ASSERT_TRUE(c.SetSize(160, 64, kvcrmCOLORINTENSITY));
        c.SetHandleUDD(true);
        c.ClearUDDBuffer = true;
        std::vector<std::array<int32_t, 8>> corners;
        for (const auto& [x, y, v] : {std::array<int32_t, 3>{51, 18, -794}, {-35, 44, 8}, {43, 19, -151}})
            corners.push_back({(x + shift) * P, y * P, v, v, v, v, v, v});
        const TModelValues model = RenderAndModelValues(c, corners);
        for (int32_t x = shift; x <= shift + 3; ++x) {
            EXPECT_EQ(c.GetUDDEntry(x, 34)[1], model.At(c, x, 34)[0]) << "shifted by " << shift << ", column " << x;
            if (x < shift + 3) {
                EXPECT_EQ(c.GetUDDEntry(x, 34)[1], -60) << "shifted by " << shift << ", column " << x;
            }
        }
    }
}

namespace {

// Corners in 1/256 pixel, with a value at each: a polygon fed through MoveTo and LineTo.
struct TValueCorner {
    int32_t x, y, v;
};

void FeedPolygon(TKelvoVectorCanvas& C, const std::vector<TValueCorner>& Corners) {
    for (size_t k = 0; k < Corners.size(); ++k) {
        const TValueCorner& p = Corners[k];
        if (k == 0)
            C.MoveTo(p.x, p.y, p.v, 1000 - p.v, p.v, 0, 0, p.v);
        else
            C.LineTo(p.x, p.y, p.v, 1000 - p.v, p.v, 0, 0, p.v);
    }
}

} // namespace

// Columns beyond a side fold into one cell, but the rows a path touches are those where any of the columns it
// crosses took a non-zero area or cover. Where two edges meet beyond a side and cross the row boundary the same
// fraction into their columns, their sums cancel in the folded cell; the row is touched all the same. Also the other
// way: a spike reaching 1/256 pixel into a row beyond a side, whose two pieces cancel within the one column they
// share, touches nothing there. The touched rows bound the sub-pixel resolve (every pixel of a touched row gets the
// mean of its sub-pixels as alpha, 254 at most, so an opaque background shows them), and the value buffer's
// clearing, rows and margins.
TEST(VectorCanvas, RowsTouchedBeyondTheSidesAreThoseOfTheirCells) {
    const auto spike = [](bool Left) {
        // A bar over rows 1 to 4 with a spike into row 0 whose tip and feet lie 20 to 30 pixels beyond the right
        // side of a 13-pixel canvas (or, mirrored, beyond the left one), all a quarter pixel into their columns.
        std::vector<TValueCorner> corners = {{2 * P, P, 0},          {20 * P + 64, P, 1000}, {25 * P + 64, 100, 1000},
                                             {30 * P + 64, P, 1000}, {30 * P, 5 * P, 1000},  {2 * P, 5 * P, 0}};
        if (Left)
            for (TValueCorner& c : corners)
                c.x = 13 * P - c.x;
        return corners;
    };
    // A rectangle within row 2, 20 to 25 pixels beyond a side: its right edge's cell and its left edge's, of
    // opposite sums, fold into one cell.
    const auto rectangle = [](bool Left) {
        const int32_t s = Left ? -1 : 1, near = s * (20 * P + 64), far = s * (25 * P + 64);
        return std::vector<TValueCorner>{
            {near, 2 * P + 100, 0}, {far, 2 * P + 100, 0}, {far, 2 * P + 200, 0}, {near, 2 * P + 200, 0}};
    };
    // The edges meeting at (3902, 100) cross the top of row 1 ten pixels apart, at 3677 and 6237.
    const std::vector<TValueCorner> meeting{
        {3764, 474, 0}, {2241, 1253, 0}, {3902, 100, 0}, {11402, 601, 0}, {709, 1256, 0}};
    // A tip 1/256 pixel into row 4, 7 units into column 50: both edges enter the row in column 49 and take their whole
    // height in column 50, where their sums cancel.
    const std::vector<TValueCorner> tip{{18863, 215, 0}, {-3221, 567, 0}, {12807, 1025, 0}, {-847, 128, 0}};
    const struct {
        const char* name;
        int32_t width, height;
        std::vector<TValueCorner> corners;
        int32_t first, last; // the rows touched
    } cases[] = {
        {"edges meeting beyond the right side", 13, 6, meeting, 0, 4},
        {"spike beyond the right side", 13, 6, spike(false), 0, 4},
        {"spike beyond the left side", 13, 6, spike(true), 0, 4},
        {"rectangle beyond the right side", 13, 6, rectangle(false), 2, 2},
        {"rectangle beyond the left side", 13, 6, rectangle(true), 2, 2},
        {"tip 1/256 pixel into row 4", 16, 10, tip, 0, 3},
    };
    for (const auto& t : cases)
        for (const auto mode : {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR}) {
            TKelvoVectorCanvas c;
            ASSERT_TRUE(c.SetSize(t.width, t.height, mode));
            c.BeginShape();
            FeedPolygon(c, t.corners);
            c.Render();
            TKelvoVectorCanvasShape* shape = c.EndShape();
            EXPECT_FALSE(shape->Drawn.None);
            EXPECT_EQ(shape->Drawn.First, t.first) << t.name << ", mode " << int(mode);
            EXPECT_EQ(shape->Drawn.Last, t.last) << t.name << ", mode " << int(mode);
            delete shape;
            if (mode == kvcrmCOLORINTENSITY)
                continue;
            ClearTo(c, 0xFF203040);
            c.SetColor(0xFFFFFFFF);
            FeedPolygon(c, t.corners);
            c.Render();
            for (int32_t r = 0; r < t.height; ++r) {
                int32_t opaque = 0;
                for (int32_t x = 0; x < t.width; ++x)
                    opaque += c.GetBuffer()[r * t.width + x] >> 24 == 255;
                EXPECT_EQ(opaque, r >= t.first && r <= t.last ? 0 : t.width)
                    << t.name << ", mode " << int(mode) << ", row " << r;
            }
        }

    // The spike's twin, one foot 1/256 pixel aside, has sums that cancel nowhere, even folded; its value lines and
    // its coverage inside the canvas are those of the spike. Values 0 on the left corners and 1000 on the right ones,
    // over a value buffer that an earlier render filled, are cleared and written in the same rows, and the pixels
    // are the same.
    for (const bool left : {false, true})
        for (const auto mode : {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR}) {
            std::vector<TValueCorner> twin = spike(left);
            twin[1].x += 1;
            const auto render = [&](const std::vector<TValueCorner>& Corners, TKelvoVectorCanvas& C) {
                ASSERT_TRUE(C.SetSize(13, 6, mode));
                C.SetHandleUDD(true);
                C.ClearUDDBuffer = true;
                C.SetColor(0xFFFFFFFF);
                const int32_t a[6] = {-77, 5, 9, 300, 4, 1}, b[6] = {77, 50, 90, -300, 40, 10};
                C.Rectangle(0, 0, 13 * P, 6 * P, a, b);
                C.Render();
                ClearTo(C, 0xFF203040);
                FeedPolygon(C, Corners);
                C.Render();
            };
            TKelvoVectorCanvas want, got;
            render(twin, want);
            render(spike(left), got);
            EXPECT_EQ(Pixels(got), Pixels(want)) << (left ? "left" : "right") << ", mode " << int(mode);
            for (int32_t r = 0; r < 6; ++r) {
                int32_t differ = 0;
                for (int32_t x = 0; x < got.GetRowWidth(); ++x)
                    for (int k = 1; k <= 6; ++k)
                        differ += got.GetUDDEntry(x, r)[k] != want.GetUDDEntry(x, r)[k];
                EXPECT_EQ(differ, 0) << (left ? "left" : "right") << ", mode " << int(mode) << ", values in row " << r;
            }
        }
}

TEST(VectorCanvas, MatrixStackAndInverseTransforms) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(8, 8, kvcrmCOLORINTENSITY));
    c.Render();
    int32_t x = 10, y = 10;
    c.TransformPoint(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
    c.PushMatrix();
    MatrixScale(c.Matrix, 2, 2);
    c.PushMatrix();
    MatrixTranslate(c.Matrix, 5, 5);
    c.PopMatrix();
    EXPECT_EQ(c.Matrix.m0, 2.0f);
    c.Render();
    c.TransformPoint(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
    float fx, fy;
    c.TransformPointF(3, 4, fx, fy);
    EXPECT_FLOAT_EQ(fx, 1.5f);
    EXPECT_FLOAT_EQ(fy, 2.0f);
    c.PopMatrix();
    EXPECT_EQ(c.Matrix.m0, 1.0f);
    c.PopMatrix(); // empty: nothing
    c.PushMatrix();
    c.PushMatrix();
    c.ResetMatrix();
    c.Matrix.m0 = 3;
    c.PopMatrix();
    EXPECT_EQ(c.Matrix.m0, 3.0f) << "ResetMatrix forgets every pushed matrix";
}

TEST(VectorCanvas, RecordingNestsAndCancels) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(8, 8, kvcrmCOLORINTENSITY));
    EXPECT_EQ(c.EndShape(), nullptr);
    c.CancelShape(); // nothing recorded: nothing happens
    c.BeginShape();
    Rect(c, 0, 0, P, P);
    c.BeginShape();
    Rect(c, P, P, 2 * P, 2 * P);
    c.CancelShape();
    TKelvoVectorCanvasShape* outer = c.EndShape();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->Commands.Count, 4) << "the closing line is not a command";
    EXPECT_EQ(c.EndShape(), nullptr);
    EXPECT_EQ(c.GetCurrentShape()->Commands.Count, 0);
    delete outer;
}

// A recorded shape draws with its own paint settings, in all its rows, whether its spans are reused or the shape
// is rasterised again under a new matrix; the caller's pending path is neither baked into it nor lost.
TEST(VectorCanvas, RecordedShapesDrawWholeWithTheirOwnSettings) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(32, 32, kvcrmCOLORINTENSITY));
    c.SetColor(0xFF0000FF);
    c.BeginShape();
    Rect(c, 4 * P, 10 * P, 8 * P, 20 * P);
    TKelvoVectorCanvasShape* shape = c.EndShape(); // never rendered: rasterised by its first DrawShape
    c.SetColor(0xFF00FF00);

    for (int round = 0; round < 2; ++round) { // the second round reuses the spans
        ClearTo(c, 0);
        c.DrawShape(shape);
        EXPECT_EQ(c.GetColor(), 0xFF00FF00u);
        for (int32_t y = 10; y < 20; ++y)
            ASSERT_EQ(c.GetBuffer()[y * 32 + 5], 0xFE0000FDu) << "round " << round << " row " << y;
        EXPECT_EQ(c.GetBuffer()[9 * 32 + 5], 0u);
    }

    // The caller's open path stays the caller's: not in the shape, drawn by the caller's own Render.
    ClearTo(c, 0);
    c.MoveTo(20 * P, 0);
    c.LineTo(24 * P, 0);
    c.LineTo(24 * P, 4 * P);
    c.DrawShape(shape);
    EXPECT_EQ(c.GetBuffer()[1 * 32 + 23], 0u);
    EXPECT_EQ(shape->Commands.Count, 4);
    c.Render();
    EXPECT_EQ(c.GetBuffer()[1 * 32 + 23], 0xFE00FD00u);

    // A new matrix rasterises the shape again and is stored in it.
    ClearTo(c, 0);
    MatrixTranslate(c.Matrix, 10 * P, 0);
    c.DrawShape(shape);
    EXPECT_EQ(shape->Matrix.m4, float(10 * P));
    EXPECT_EQ(c.GetBuffer()[15 * 32 + 15], 0xFE0000FDu);
    EXPECT_EQ(c.GetBuffer()[15 * 32 + 5], 0u);
    delete shape;
}

TEST(VectorCanvas, BeginAndEndShapeClosePendingPaths) {
    TKelvoVectorCanvas c;
    ASSERT_TRUE(c.SetSize(16, 16, kvcrmCOLORINTENSITY));
    c.SetColor(0xFFFFFFFF);
    ClearTo(c, 0);
    Rect(c, P, P, 5 * P, 5 * P); // left open on the default shape
    c.BeginShape();
    Rect(c, 8 * P, 8 * P, 12 * P, 12 * P); // left open in the recording
    TKelvoVectorCanvasShape* shape = c.EndShape();
    c.Render();
    EXPECT_EQ(c.GetBuffer()[3 * 16 + 3], 0xFEFDFDFDu);
    EXPECT_EQ(c.GetBuffer()[3 * 16 + 6], 0u) << "the open square was closed where it began";
    EXPECT_EQ(c.GetBuffer()[10 * 16 + 10], 0u);
    c.DrawShape(shape);
    EXPECT_EQ(c.GetBuffer()[10 * 16 + 10], 0xFEFDFDFDu);
    EXPECT_EQ(c.GetBuffer()[10 * 16 + 13], 0u);
    delete shape;
}

#if defined(__SIZEOF_INT128__)
// The portable multiply-divide against the compiler's 128-bit arithmetic, across the whole argument range.
TEST(VectorCanvas, MulFloorDivIsExactBeyond64Bits) {
    std::mt19937_64 rng(34);
    const int64_t limit = (int64_t(1) << 34) - 1;
    for (int i = 0; i < 200000; ++i) {
        const int shift = int(rng() % 34);
        const int64_t n = int64_t(rng() % uint64_t(limit >> shift)) * ((rng() & 1) ? -1 : 1);
        const int64_t m = int64_t(rng() % uint64_t(limit >> (rng() % 34)));
        const int64_t d = 1 + int64_t(rng() % uint64_t(limit >> (rng() % 34)));
        const __int128 p = __int128(n) * m;
        __int128 q = p / d, r = p % d;
        if (r < 0) {
            --q;
            r += d;
        }
        int64_t gotQ, gotR;
        MulFloorDiv(n, m, d, gotQ, gotR);
        ASSERT_EQ(gotQ, int64_t(q)) << n << " * " << m << " / " << d;
        ASSERT_EQ(gotR, int64_t(r)) << n << " * " << m << " / " << d;
    }
}
#endif

namespace {

uint32_t StripeHook(void*, int32_t X, int32_t Y, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0xC0000000u | uint32_t(X * 0x010203 + Y * 0x030201);
}

// A star with edges in every direction, some beyond the canvas, plus curves: drawn with the given values.
void StarAndCurves(TKelvoVectorCanvas& C, int32_t Value) {
    C.MoveTo(-3 * P - 77, 9 * P + 31, Value);
    C.LineTo(45 * P + 13, 2 * P + 200, Value);
    C.LineTo(8 * P + 90, 33 * P + 5, Value);
    C.LineTo(20 * P + 1, -4 * P - 9, Value);
    C.LineTo(38 * P + 250, 31 * P + 128, Value);
    C.MoveTo(5 * P + 3, 20 * P + 100, Value);
    C.QuadraticCurveTo(30 * P + 7, -6 * P, 39 * P + 99, 25 * P + 1, Value, Value, 0, 0, 0, 0, Value, 0, 0, 0, 0, 0, 2,
                       16);
    C.QuadraticCurveTo(12 * P, 40 * P + 3, 6 * P + 11, 22 * P + 5, 0, Value, 0, 0, 0, 0, 0, Value, 0, 0, 0, 0, 1, 16);
}

} // namespace

// The canvas's own path is drawn straight from the sweep and a recorded shape from its kept spans; curves without
// values are flattened on x and y alone. Each pair must give the same pixels, in every anti-aliased mode, under
// both rules, with and without a hook, over a background that is not uniform.
TEST(VectorCanvas, SweptAndRecordedPathsAndBothFlattenersAgree) {
    for (TKelvoVectorCanvasRenderingMode mode : {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR})
        for (int variant = 0; variant < 8; ++variant) {
            const bool winding = variant & 1, hook = variant & 2, line = variant & 4;
            auto draw = [&](bool Recorded, int32_t Value) {
                TKelvoVectorCanvas c;
                EXPECT_TRUE(c.SetSize(41, 29, mode));
                for (int32_t i = 0; i < 41 * 29; ++i)
                    c.GetBuffer()[i] = i % 7 < 4 ? 0x80406080u : uint32_t(i) * 2654435761u;
                c.SetWinding(winding);
                c.SetColor(0xF0C08040);
                c.SetStyleMode(line ? kvcsmLINE : kvcsmFILL);
                c.SetLineWidth(300);
                if (hook)
                    c.CustomColorHook = StripeHook;
                if (Recorded) {
                    c.BeginShape();
                    StarAndCurves(c, Value);
                    TKelvoVectorCanvasShape* shape = c.EndShape();
                    c.DrawShape(shape);
                    delete shape;
                } else {
                    StarAndCurves(c, Value);
                    c.Render();
                }
                return Pixels(c);
            };
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " variant " << variant);
            const std::vector<uint32_t> swept = draw(false, 0);
            EXPECT_EQ(swept, draw(false, 5000)); // without HandleUDD the values change nothing
            EXPECT_EQ(swept, draw(true, 0));
            EXPECT_EQ(swept, draw(true, 5000));
            int32_t changed = 0;
            for (int32_t k = 0; k < 41 * 29; ++k)
                changed += swept[size_t(k)] != (k % 7 < 4 ? 0x80406080u : uint32_t(k) * 2654435761u);
            EXPECT_GT(changed, 100) << "the shape is drawn";
        }
}

// What lies beyond the left and right sides is kept as each row's cover left of column 0, and not at all right of
// the row; the whole rows of a line beyond a side are added at once. The plain rule keeps both in collapsed cells and
// walks every row: random polygons reaching far beyond the sides (and lines wholly beyond them, vertical and
// slanted, leaving through the top or bottom), some filled, some stroked with a fine pattern (its outline weighted
// by the ink share) over a fill, recorded or drawn straight, with per-vertex values or without, in every mode but
// the draft one (which keeps no cells), over a random background: the same pixels, values and touched rows.
TEST(VectorCanvas, LinesBeyondTheSidesGiveThePixelsOfThePlainWalk) {
    std::mt19937 rng(2112);
    const auto pick = [&](int32_t Lo, int32_t Hi) { return std::uniform_int_distribution<int32_t>(Lo, Hi)(rng); };
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR};
    for (int32_t n = 0, cases = GeneratedCases(600); n < cases; ++n) {
        const int32_t w = pick(1, 24), h = pick(1, 24);
        const TKelvoVectorCanvasRenderingMode mode = modes[pick(0, 2)];
        const bool winding = pick(0, 1), values = pick(0, 3) == 0, recorded = pick(0, 2) == 0, stroke = pick(0, 2) == 0;
        // Points mostly beyond a side, a few far beyond, and some in the canvas or a fraction of a pixel outside.
        const auto x = [&] {
            switch (pick(0, 5)) {
            case 0:
                return pick(-w * P, 2 * w * P);
            case 1:
                return pick(-600, 600) + (pick(0, 1) ? 0 : w * P);
            case 2:
                return pick(INT32_MIN / 2, -P);
            case 3:
                return pick(w * P, INT32_MAX / 2);
            default:
                return pick(0, 1) ? pick(-40 * P, -P) : pick(w * P, w * P + 40 * P);
            }
        };
        const auto y = [&] { return pick(0, 4) == 0 ? pick(-3 * h * P, 4 * h * P) : pick(-P, h * P + P); };
        std::vector<std::vector<TValueCorner>> polygons(size_t(pick(1, 3)));
        // A band whose two sides lie beyond the canvas's sides (or both beyond one), through the top and the bottom.
        const auto beyond = [&](bool Left) { return Left ? pick(-20 * P, -P) : pick(w * P, w * P + 20 * P); };
        for (auto& polygon : polygons) {
            if (pick(0, 4) == 0) {
                const bool left = pick(0, 1), right = pick(0, 2) != 0 ? !left : left;
                const int32_t top = pick(-3 * P, h * P / 2), bottom = pick(h * P / 2, h * P + 3 * P);
                polygon = {{beyond(left), top, 0},
                           {beyond(right), top, 1000},
                           {beyond(right), bottom, 3000},
                           {beyond(left), bottom, 2000}};
                continue;
            }
            const int32_t count = pick(2, 9);
            const bool column = pick(0, 3) == 0; // all points on one vertical beyond a side
            const int32_t at = x();
            for (int32_t k = 0; k < count; ++k)
                polygon.push_back({column ? at : x(), y(), pick(-5000, 5000)});
        }
        std::vector<uint32_t> background(size_t(w) * size_t(h));
        for (uint32_t& p : background)
            p = uint32_t(rng());
        const uint32_t colour = uint32_t(rng()) | (pick(0, 1) ? 0xFF000000u : 0u);
        struct TResult {
            std::vector<uint32_t> Pixels;
            std::vector<int32_t> Values;
            TKelvoVectorCanvasRowRange Drawn;
        };
        const auto render = [&](bool Shortcuts) {
            TKelvoVectorCanvas c;
            EXPECT_TRUE(c.SetSize(w, h, mode));
            std::copy(background.begin(), background.end(), c.GetBuffer());
            c.RasterShortcuts = Shortcuts;
            c.SetWinding(winding);
            c.SetColor(colour);
            c.SetHandleUDD(values);
            c.ClearUDDBuffer = true;
            if (recorded)
                c.BeginShape();
            for (size_t i = 0; i < polygons.size(); ++i) {
                if (stroke && i + 1 == polygons.size()) {
                    c.SetStyleMode(kvcsmLINE);
                    c.SetLineWidth(pick(1, 8 * w) * P / 4);
                    c.LinePattern = "x ";
                    c.LinePatternStep = 2;
                }
                FeedPolygon(c, polygons[i]);
            }
            TResult out;
            if (recorded) {
                TKelvoVectorCanvasShape* shape = c.EndShape();
                c.DrawShape(shape);
                out.Drawn = shape->Drawn;
                delete shape;
            } else {
                c.Render();
            }
            out.Pixels = Pixels(c);
            if (values)
                for (int32_t r = 0; r < h; ++r)
                    for (int32_t k = 0; k < c.GetRowWidth(); ++k)
                        out.Values.insert(out.Values.end(), c.GetUDDEntry(k, r), c.GetUDDEntry(k, r) + 7);
            return out;
        };
        const std::mt19937 saved = rng;
        const TResult quick = render(true);
        rng = saved; // the stroke's width is drawn inside
        const TResult plain = render(false);
        ASSERT_EQ(quick.Pixels, plain.Pixels) << "case " << n;
        ASSERT_EQ(quick.Values, plain.Values) << "case " << n;
        ASSERT_EQ(quick.Drawn.None, plain.Drawn.None) << "case " << n;
        if (!plain.Drawn.None) {
            ASSERT_EQ(quick.Drawn.First, plain.Drawn.First) << "case " << n;
            ASSERT_EQ(quick.Drawn.Last, plain.Drawn.Last) << "case " << n;
        }
    }
}

// A render into the canvas's own shape marks a row touched only when the row takes its first cell; the plain rule
// marks it at every new cell. Random polygons wholly inside the canvas, across its sides and corners, or spread far
// beyond them, with fractional corners in either turn, three paths one after another on one canvas (its pools
// reused), in every mode under both fill rules, straight or recorded (and rendered partway, its cells kept while its
// touched rows start again) and drawn twice, with per-vertex values or without, over a random background or one of
// two colours: the same pixels, values and drawn rows as the plain rule, path after path.
TEST(VectorCanvas, QuickCellStoreGivesThePixelsOfThePlainRule) {
    std::mt19937 rng(7373);
    const auto pick = [&](int32_t Lo, int32_t Hi) { return std::uniform_int_distribution<int32_t>(Lo, Hi)(rng); };
    const TKelvoVectorCanvasRenderingMode modes[] = {kvcrmDRAFT, kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR};
    for (int32_t n = 0, cases = GeneratedCases(1200); n < cases; ++n) {
        const int32_t w = pick(1, 40), h = pick(1, 40);
        const TKelvoVectorCanvasRenderingMode mode = modes[n % 4];
        const bool winding = pick(0, 1), values = pick(0, 3) == 0, recorded = pick(0, 3) == 0;
        // A recording may be rendered partway, after this many of a path's polygons (none: not partway), each of
        // them then drawn again the other way round, or not: a partial render that leaves cells but no spans (or few).
        const int32_t partway = recorded && pick(0, 1) ? pick(1, 2) : 0;
        const bool cancelled = pick(0, 1);
        std::vector<std::vector<std::vector<TValueCorner>>> paths(3);
        for (auto& path : paths) {
            path.resize(size_t(pick(1, 3)));
            for (auto& polygon : path) {
                const int32_t kind = pick(0, 2), count = pick(3, 24);
                for (int32_t k = 0; k < count; ++k) {
                    TValueCorner c{0, 0, pick(-5000, 5000)};
                    if (kind == 0) { // wholly inside
                        c.x = pick(0, w * P - 1);
                        c.y = pick(0, h * P - 1);
                    } else if (kind == 1) { // across the sides and corners
                        c.x = pick(-w * P / 2, w * P * 3 / 2);
                        c.y = pick(-h * P / 2, h * P * 3 / 2);
                    } else {
                        c.x = pick(-60 * P, (w + 60) * P);
                        c.y = pick(-60 * P, (h + 60) * P);
                    }
                    polygon.push_back(c);
                }
                if (pick(0, 1))
                    std::reverse(polygon.begin(), polygon.end());
            }
        }
        // Random pixels, or two colours met again and again, as the resolve of the sub-pixel modes remembers them.
        std::vector<uint32_t> background(size_t(w) * size_t(h));
        const bool twoColours = pick(0, 1);
        const uint32_t colours[2] = {uint32_t(rng()), uint32_t(rng())};
        for (uint32_t& p : background)
            p = twoColours ? colours[pick(0, 7) == 0] : uint32_t(rng());
        const uint32_t colour = uint32_t(rng()) | (pick(0, 1) ? 0xFF000000u : 0u);
        struct TResult {
            std::vector<std::vector<uint32_t>> Pixels;
            std::vector<int32_t> Values;
            std::vector<std::tuple<bool, int32_t, int32_t>> Drawn;
            bool operator==(const TResult&) const = default;
        };
        const auto render = [&](bool Shortcuts) {
            TKelvoVectorCanvas c;
            EXPECT_TRUE(c.SetSize(w, h, mode));
            std::copy(background.begin(), background.end(), c.GetBuffer());
            c.RasterShortcuts = Shortcuts;
            c.SetWinding(winding);
            c.SetColor(colour);
            c.SetHandleUDD(values);
            c.ClearUDDBuffer = true;
            TResult out;
            for (const auto& path : paths) {
                if (recorded)
                    c.BeginShape();
                for (size_t i = 0; i < path.size(); ++i) {
                    FeedPolygon(c, path[i]);
                    if (int32_t(i) < partway && cancelled)
                        FeedPolygon(c, std::vector<TValueCorner>(path[i].rbegin(), path[i].rend()));
                    if (int32_t(i) + 1 == partway) {
                        c.Render();
                        out.Pixels.push_back(Pixels(c));
                        std::copy(background.begin(), background.end(), c.GetBuffer());
                    }
                }
                if (recorded) {
                    TKelvoVectorCanvasShape* shape = c.EndShape();
                    c.DrawShape(shape);
                    c.DrawShape(shape);
                    out.Drawn.emplace_back(shape->Drawn.None, shape->Drawn.First, shape->Drawn.Last);
                    delete shape;
                } else {
                    c.Render();
                }
                out.Pixels.push_back(Pixels(c));
                if (values)
                    for (int32_t r = 0; r < h; ++r)
                        for (int32_t k = 0; k < c.GetRowWidth(); ++k)
                            out.Values.insert(out.Values.end(), c.GetUDDEntry(k, r), c.GetUDDEntry(k, r) + 7);
            }
            return out;
        };
        ASSERT_TRUE(render(true) == render(false)) << "case " << n;
    }
}

// A recording rendered partway keeps its cells, and its touched rows start again. When that render left no spans
// (the sums cancel, fold to nothing under the even-odd rule, or lie beyond a side), the path given after it may reach
// a row only in cells the row holds already: the row is touched all the same, so drawing the shape sweeps and
// resolves it as it does the same recording without the partial render. Each case, with every shortcut on and off,
// over a background set again before the shape is drawn.
TEST(VectorCanvas, RecordingRenderedPartwayDrawsThePathGivenAfter) {
    using TPolygon = std::vector<TValueCorner>;
    // Drawn twice under the even-odd rule, a square leaves no span only where its edges lie on pixel boundaries.
    const auto square = [](bool Reversed, int32_t Fraction) {
        TPolygon p = {{2 * P + Fraction, 2 * P + Fraction / 2, 0},
                      {6 * P + Fraction, 2 * P + Fraction / 2, 0},
                      {6 * P + Fraction, 6 * P + Fraction / 3, 0},
                      {2 * P + Fraction, 6 * P + Fraction / 3, 0}};
        if (Reversed)
            std::reverse(p.begin(), p.end());
        return p;
    };
    // Wholly left of the canvas over rows 2..8, then a triangle over the same rows that enters the canvas below row 5
    // only; the same mirrored beyond the right side.
    const TPolygon leftBox = {{-20 * P + 13, 2 * P + 40, 0},
                              {-12 * P - 9, 2 * P + 40, 0},
                              {-12 * P - 9, 8 * P + 199, 0},
                              {-20 * P + 13, 8 * P + 199, 0}};
    const TPolygon leftTriangle = {
        {-10 * P - 77, 2 * P + 55, 0}, {5 * P + 140, 8 * P + 101, 0}, {-10 * P - 77, 8 * P + 101, 0}};
    const TPolygon rightBox = {{32 * P + 13, 2 * P + 40, 0}, {40 * P - 9, 8 * P + 199, 0}, {40 * P - 9, 2 * P + 40, 0}};
    const TPolygon rightTriangle = {
        {30 * P + 77, 2 * P + 55, 0}, {30 * P + 77, 8 * P + 101, 0}, {6 * P + 116, 8 * P + 101, 0}};
    struct TCase {
        const char* name;
        TKelvoVectorCanvasRenderingMode mode;
        bool winding;
        std::vector<TPolygon> before, after;
    } cases[] = {
        {"even-odd, twice then once more",
         kvcrmCOLORINTENSITY,
         false,
         {square(false, 0), square(false, 0)},
         {square(false, 0)}},
        {"non-zero, cancelled then once", kvcrmRGB, true, {square(false, 77), square(true, 77)}, {square(true, 77)}},
        {"beyond the left side", kvcrmBGR, true, {leftBox}, {leftTriangle}},
        {"beyond the right side", kvcrmRGB, false, {rightBox}, {rightTriangle}},
        {"beyond the left side, draft", kvcrmDRAFT, false, {leftBox}, {leftTriangle}},
    };
    const int32_t w = 12, h = 10;
    std::vector<uint32_t> background(size_t(w * h));
    for (size_t i = 0; i < background.size(); ++i)
        background[i] = 0x9F000000u + uint32_t(i * 0x010203u);
    for (const TCase& t : cases) {
        for (const bool shortcuts : {true, false}) {
            const auto draw = [&](bool Partway) {
                TKelvoVectorCanvas c;
                EXPECT_TRUE(c.SetSize(w, h, t.mode));
                std::copy(background.begin(), background.end(), c.GetBuffer());
                c.RasterShortcuts = shortcuts;
                c.SetWinding(t.winding);
                c.SetColor(0xFF4080C0u);
                c.BeginShape();
                for (const TPolygon& p : t.before)
                    FeedPolygon(c, p);
                if (Partway)
                    c.Render();
                for (const TPolygon& p : t.after)
                    FeedPolygon(c, p);
                TKelvoVectorCanvasShape* shape = c.EndShape();
                std::copy(background.begin(), background.end(), c.GetBuffer());
                c.DrawShape(shape);
                delete shape;
                return Pixels(c);
            };
            const std::vector<uint32_t> whole = draw(false), partway = draw(true);
            EXPECT_NE(whole, background) << t.name;
            EXPECT_EQ(partway, whole) << t.name << (shortcuts ? ", shortcuts on" : ", shortcuts off");
        }
    }
}
