// The outline font against FreeType on Debian's Vera (every glyph's commands, the slant, the weight against
// FT_Outline_EmboldenXY, the character map), and the stroker against cairo's strokes of straight polylines.
#include "canvas/KelvoVectorCanvasFont.h"
#include "tests/canvas/FontFiles.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using TCommand = std::tuple<int, int32_t, int32_t, int32_t, int32_t>;
using TCommands = std::vector<TCommand>;
struct TPoint {
    FT_Pos x, y;
    char on;
};
using TContour = std::vector<TPoint>;
using TContours = std::vector<TContour>;

class TFreeTypeFace {
public:
    explicit TFreeTypeFace(const std::vector<uint8_t>& Data) {
        if (FT_Init_FreeType(&library_) != 0 ||
            FT_New_Memory_Face(library_, Data.data(), FT_Long(Data.size()), 0, &face_) != 0 ||
            FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0)
            throw std::runtime_error("FreeType cannot open the font");
    }
    ~TFreeTypeFace() {
        if (face_)
            FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FT_Face Face() const { return face_; }
    FT_Library Library() const { return library_; }

    // A glyph's contours in font units, y up: FreeType's own unscaled outline for a simple glyph, the reader's
    // assembled points for a composite (the reader places components in its own documented way, which its tests
    // check against FreeType's component records).
    TContours Outline(FT_UInt Glyph, const TKelvoVectorCanvasTrueTypeFont& Reader) const {
        TContours result;
        if (FT_Load_Glyph(face_, Glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) != 0)
            throw std::runtime_error("FreeType cannot load a glyph");
        if (face_->glyph->format == FT_GLYPH_FORMAT_COMPOSITE) {
            const TKelvoVectorCanvasTrueTypeGlyph& g = Reader.Glyphs[Glyph];
            for (size_t c = 0; c < g.Contours.size(); ++c) {
                result.emplace_back();
                for (uint32_t k = 0; k < g.Contours[c].Count; ++k) {
                    const TKelvoVectorCanvasTrueTypePoint& p = g.ContourPoints(c)[k];
                    result.back().push_back({p.x, p.y, char(p.OnCurve ? 1 : 0)});
                }
            }
            return result;
        }
        if (FT_Load_Glyph(face_, Glyph, FT_LOAD_NO_SCALE) != 0)
            throw std::runtime_error("FreeType cannot load a glyph");
        const FT_Outline& o = face_->glyph->outline;
        int first = 0;
        for (int c = 0; c < o.n_contours; ++c) {
            result.emplace_back();
            for (int p = first; p <= o.contours[c]; ++p)
                result.back().push_back({o.points[p].x, o.points[p].y, char(o.tags[p] & 1)});
            first = o.contours[c] + 1;
        }
        return result;
    }

    // Builds FreeType's outline of the contours of two points or more, lets Change work on it (FreeType's
    // emboldening), passes every point through Map and decomposes it.
    template <typename F, typename G> TCommands Decompose(const TContours& Contours, F Change, G Map) const {
        size_t count = 0;
        for (const TContour& c : Contours)
            count += c.size() >= 2 ? c.size() : 0;
        FT_Outline o;
        if (FT_Outline_New(library_, FT_UInt(count), FT_Int(Contours.size()), &o) != 0)
            throw std::runtime_error("FT_Outline_New failed");
        int points = 0, contours = 0;
        for (const TContour& c : Contours) {
            if (c.size() < 2)
                continue;
            for (const TPoint& p : c) {
                o.points[points] = FT_Vector{p.x, p.y};
                o.tags[points++] = p.on;
            }
            o.contours[contours++] = short(points - 1);
        }
        o.n_points = short(points);
        o.n_contours = short(contours);
        Change(o);
        for (int k = 0; k < points; ++k)
            Map(o.points[k]);
        TCommands result;
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* To, void* User) {
            static_cast<TCommands*>(User)->emplace_back(kvcfcspctMOVETO, To->x, To->y, 0, 0);
            return 0;
        };
        funcs.line_to = [](const FT_Vector* To, void* User) {
            static_cast<TCommands*>(User)->emplace_back(kvcfcspctLINETO, To->x, To->y, 0, 0);
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* Control, const FT_Vector* To, void* User) {
            static_cast<TCommands*>(User)->emplace_back(kvcfcspctCURVETO, Control->x, Control->y, To->x, To->y);
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
        const FT_Error error = FT_Outline_Decompose(&o, &funcs, &result);
        FT_Outline_Done(library_, &o);
        if (error != 0)
            throw std::runtime_error("FT_Outline_Decompose failed");
        return result;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

TCommands Commands(const TKelvoVectorCanvasFont& Font, size_t Glyph, size_t Variant) {
    TCommands result;
    for (const auto& c : Font.GetCommands(uint16_t(Glyph), int32_t(Variant)))
        result.emplace_back(c.Type, c.Points[0].x, c.Points[0].y, c.Type == kvcfcspctCURVETO ? c.Points[1].x : 0,
                            c.Type == kvcfcspctCURVETO ? c.Points[1].y : 0);
    return result;
}

struct TVera {
    std::vector<uint8_t> Data = font_files::Read(font_files::kVera);
    TKelvoVectorCanvasFont Font;
    TFreeTypeFace Face{Data};
    TKelvoVectorCanvasTrueTypeFont Reader{Data.data(), int32_t(Data.size()), 3, 1, 0x409};
    TVera() {
        if (!Font.LoadTrueType(Data.data(), int32_t(Data.size()), 3, 1, 0x409, 0))
            throw std::runtime_error("Vera does not load");
    }
};

TVera& Vera() {
    static TVera vera;
    return vera;
}

// FreeType places the outline so that xMin equals the left side bearing; Vera stores it that way already, so the
// points come through unchanged.
TEST(OutlineFontFreeType, NormalAndItalicCommandsEqualFreeTypesDecomposition) {
    TVera& v = Vera();
    ASSERT_EQ(v.Font.Glyphs.size(), size_t(v.Face.Face()->num_glyphs));
    const int32_t yMax = v.Font.YMax;
    auto same = [](FT_Outline&) {};
    for (FT_UInt g = 0; g < v.Font.Glyphs.size(); ++g) {
        const TContours outline = v.Face.Outline(g, v.Reader);
        EXPECT_EQ(Commands(v.Font, g, 0), v.Face.Decompose(outline, same, [&](FT_Vector& p) { p.y = yMax - p.y; }))
            << g;
        EXPECT_EQ(Commands(v.Font, g, 1), v.Face.Decompose(outline, same, [&](FT_Vector& p) {
            p.x = FT_Pos(std::trunc(float(p.x) + 0.375f * float(p.y)));
            p.y = yMax - p.y;
        })) << g;
    }
}

// Bold moves every point half a weight step R/2 along its corner's bisector and shifts the glyph by (R, R); FreeType's
// emboldening with strength R moves it the same way and shifts by (R/2, R/2). Thin is the same inwards, which
// FreeType does with strength -R and a shift of (-R/2, -R/2). Points where the two differ are the sharp reversals that
// each treats its own way.
TEST(OutlineFontFreeType, WeightsFollowFreeTypesEmboldening) {
    TVera& v = Vera();
    const int32_t r = v.Font.UnitsPerEm / 16, yMax = v.Font.YMax;
    for (const auto& [variant, strength, shift] :
         {std::make_tuple(4, r, r - r / 2), std::make_tuple(2, -r, r + r / 2)}) {
        int64_t close = 0, total = 0;
        for (FT_UInt g = 0; g < v.Font.Glyphs.size(); ++g) {
            const TCommands expected = v.Face.Decompose(
                v.Face.Outline(g, v.Reader), [&](FT_Outline& o) { FT_Outline_EmboldenXY(&o, strength, strength); },
                [&](FT_Vector& p) {
                    p.x += shift;
                    p.y = yMax - (p.y + shift);
                });
            const TCommands ours = Commands(v.Font, g, size_t(variant));
            ASSERT_EQ(ours.size(), expected.size()) << g;
            for (size_t k = 0; k < ours.size(); ++k) {
                const auto& [ta, ax, ay, bx, by] = ours[k];
                const auto& [tb, ex, ey, fx, fy] = expected[k];
                ASSERT_EQ(ta, tb) << g;
                const int points = ta == kvcfcspctCURVETO ? 2 : 1;
                close += std::abs(ax - ex) <= 2 && std::abs(ay - ey) <= 2;
                if (points == 2)
                    close += std::abs(bx - fx) <= 2 && std::abs(by - fy) <= 2;
                total += points;
            }
        }
        EXPECT_GE(close * 100, total * 95) << "variant " << variant << ": " << close << " of " << total;
        std::printf("variant %d: %lld of %lld points within 2 units\n", variant, (long long)close, (long long)total);
    }
}

TEST(OutlineFontFreeType, CharacterMapEqualsFreeType) {
    TVera& v = Vera();
    int mapped = 0;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        const FT_UInt theirs = FT_Get_Char_Index(v.Face.Face(), c);
        const uint16_t ours = v.Font.GetGlyphIndex(c);
        if (theirs != ours)
            FAIL() << "code " << c << ": FreeType " << theirs << ", ours " << ours;
        mapped += ours != 0;
    }
    EXPECT_GT(mapped, 250);
}

// ---- strokes against cairo ----

struct TStrokeCase {
    TKelvoVectorCanvasLineCapMode Cap;
    cairo_line_cap_t CairoCap;
    TKelvoVectorCanvasLineJoinMode Join;
    cairo_line_join_t CairoJoin;
};

// Straight open polylines, two to eight pixels wide (thinner lines leave too few half-covered pixels for a mask to
// mean much) with segments longer than the line is wide, stroked by both with matching caps and joins
// (the canvas's miter falling back to a bevel beyond four half widths is cairo's miter limit 4), compared as ink
// (the sum of alpha) and as masks of the pixels at least half covered.
TEST(StrokerCairo, PolylinesMatchCairoStrokes) {
    const int32_t w = 128, h = 128;
    const TStrokeCase cases[] = {
        {kvclcmBUTT, CAIRO_LINE_CAP_BUTT, kvcljmMITERREVERT, CAIRO_LINE_JOIN_MITER},
        {kvclcmSQUARE, CAIRO_LINE_CAP_SQUARE, kvcljmBEVEL, CAIRO_LINE_JOIN_BEVEL},
        {kvclcmROUND, CAIRO_LINE_CAP_ROUND, kvcljmROUND, CAIRO_LINE_JOIN_ROUND},
    };
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    const int stride = cairo_image_surface_get_stride(surface);
    std::mt19937 rng(2111);
    double worstInk = 0, worstIoU = 1;
    for (int i = 0; i < 300; ++i) {
        const TStrokeCase& s = cases[size_t(i) % std::size(cases)];
        const int32_t width = 512 + int32_t(rng() % (6 * 256));
        std::vector<std::pair<int32_t, int32_t>> points;
        std::uniform_int_distribution<int32_t> coordinate(16 * 256, (w - 16) * 256);
        points.emplace_back(coordinate(rng), coordinate(rng));
        const int n = 2 + int(rng() % 4);
        while (int(points.size()) < n) {
            const auto [px, py] = points.back();
            const int32_t x = coordinate(rng), y = coordinate(rng);
            if (std::hypot(x - px, y - py) >= 3.0 * width + 5 * 256)
                points.emplace_back(x, y);
        }

        TKelvoVectorCanvas canvas;
        ASSERT_TRUE(canvas.SetSize(w, h, kvcrmCOLORINTENSITY));
        canvas.SetColor(0xFF000000u);
        canvas.SetWinding(true);
        canvas.SetStyleMode(kvcsmLINE);
        canvas.SetLineWidth(width);
        canvas.SetLineCapMode(s.Cap);
        canvas.SetLineJoinMode(s.Join);
        canvas.SetLineInnerJoinMode(kvclijmMITER);
        for (size_t k = 0; k < points.size(); ++k)
            (k == 0 ? canvas.MoveTo(points[k].first, points[k].second)
                    : canvas.LineTo(points[k].first, points[k].second));
        canvas.Render();

        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, width / 256.0);
        cairo_set_line_cap(cr, s.CairoCap);
        cairo_set_line_join(cr, s.CairoJoin);
        cairo_set_miter_limit(cr, 4);
        for (size_t k = 0; k < points.size(); ++k)
            (k == 0 ? cairo_move_to : cairo_line_to)(cr, points[k].first / 256.0, points[k].second / 256.0);
        cairo_stroke(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);

        const uint8_t* data = cairo_image_surface_get_data(surface);
        int64_t inkOurs = 0, inkTheirs = 0, both = 0, either = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t theirs = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                const int32_t ta = int32_t(theirs >> 24), oa = int32_t(canvas.GetBuffer()[y * w + x] >> 24);
                inkTheirs += ta;
                inkOurs += oa;
                both += ta >= 128 && oa >= 128;
                either += ta >= 128 || oa >= 128;
            }
        const double ink = std::fabs(double(inkOurs) / double(inkTheirs) - 1), iou = double(both) / double(either);
        EXPECT_LE(ink, 0.05) << "polyline " << i;
        EXPECT_GE(iou, 0.95) << "polyline " << i << " width " << width << " case " << i % 3 << " points "
                             << points.size();
        worstInk = std::max(worstInk, ink);
        worstIoU = std::min(worstIoU, iou);
    }
    cairo_surface_destroy(surface);
    RecordProperty("WorstInkDifference", std::to_string(worstInk));
    RecordProperty("WorstIoU", std::to_string(worstIoU));
    std::printf("worst ink difference %.4f, worst IoU %.4f\n", worstInk, worstIoU);
}

} // namespace
