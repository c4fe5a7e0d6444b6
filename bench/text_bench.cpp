// Text through the outline font and the canvas against FreeType + cairo drawing the same text in the same run:
// the game's title block (bold "TOUCH TO START", 30-pixel font box, filled, then stroked one pixel wide with square
// caps and miter joins into 256 x 64) and 1,000 glyphs of regular 12-pixel text filled into 512 x 512. FreeType
// loads, emboldens and places each glyph's unhinted outline, cairo fills (and strokes) it; ours draws from the
// commands built at load time.
#include "bench/bench_common.h"
#include "canvas/KelvoVectorCanvasFont.h"
#include "tests/canvas/FontFiles.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <cairo.h>

#include <string>

using namespace bench_common;

namespace {

// Drawn by both title benchmarks, ours and FreeType + cairo.
const std::u16string kTitle = u"TOUCH TO START";

// The 56-character line is repeated 18 times (1,008 characters), then cut to exactly 1,000. The
// benchmarks split this into 25 rows of 40.
std::u16string Paragraph() {
    const std::u16string line = u"The quick brown fox jumps over the lazy dog: 0123456789 ";
    std::u16string text;
    while (text.size() < 1000)
        text += line;
    text.resize(1000);
    return text;
}

// Members are constructed in declaration order, so Data is filled before the constructor's
// LoadTrueType reads it. The font is loaded once and reused.
struct TFont {
    std::vector<uint8_t> Data = font_files::Read(font_files::kVera);
    TKelvoVectorCanvasFont Font;
    TFont() { Font.LoadTrueType(Data.data(), int32_t(Data.size()), 3, 1, 0x409, 0); }
};

// Built on first use and shared: the FreeType side opens its face over these same Data bytes.
TFont& Vera() {
    static TFont font;
    return font;
}

void DrawTitle(TKelvoVectorCanvas& Canvas, TKelvoVectorCanvasFont& Font, uint32_t Colour) {
    Canvas.SetColor(Colour);
    Font.Style = kvcfsBOLD;
    Font.Size = -30;
    // Measures the title with the bold style and size just set, so it must follow those
    // assignments.
    const uint32_t h = uint32_t(Font.TextHeight(kTitle)), w = uint32_t(Font.TextWidth(kTitle));
    // 32768 and 8192 are (128, 32) in units of 1/256 pixel, the centre of the 256 × 64 canvas.
    // Half the measured width and height is subtracted from them to centre the title.
    Font.DrawText(&Canvas, int32_t(32768 - (w >> 1)), int32_t(8192 - (h >> 1)), kTitle, 0, false, 2, 32);
    // Each call renders, so the fill and the stroke are rasterised as separate passes.
    Canvas.Render();
}

void BM_TitleOurs(benchmark::State& State) {
    TKelvoVectorCanvasFont& font = Vera().Font;
    TKelvoVectorCanvas canvas;
    for (auto _ : State) {
        // Size, buffer and line settings are reset on every iteration, so each pass starts from a
        // cleared canvas.
        canvas.SetSize(256, 64, kvcrmCOLORINTENSITY);
        std::fill(canvas.GetBuffer(), canvas.GetBuffer() + 256 * 64, 0u);
        canvas.SetLineCapMode(kvclcmSQUARE);
        canvas.SetLineJoinMode(kvcljmMITER);
        canvas.SetLineInnerJoinMode(kvclijmMITER);
        canvas.SetStyleMode(kvcsmFILL);
        canvas.SetWinding(true);
        DrawTitle(canvas, font, 0xFFEEDDAA);
        canvas.SetStyleMode(kvcsmLINE);
        // 256 units of 1/256 pixel make a one-pixel stroke, matching cairo's line width of 1.
        canvas.SetLineWidth(256);
        DrawTitle(canvas, font, 0xFF000000);
    }
    // Reading one pixel after the loop keeps the rendering from being discarded as unused.
    benchmark::DoNotOptimize(canvas.GetBuffer()[256 * 32 + 128]);
}

void BM_TextOurs(benchmark::State& State) {
    TKelvoVectorCanvasFont& font = Vera().Font;
    const std::u16string text = Paragraph();
    TKelvoVectorCanvas canvas;
    canvas.SetSize(512, 512, kvcrmCOLORINTENSITY);
    canvas.SetWinding(true);
    canvas.SetColor(0xFF202020);
    for (auto _ : State) {
        font.Style = 0;
        font.Size = 12;
        // Rows start 4 pixels in and 20 pixels apart, given in 1/256 pixel. The last row (24)
        // starts at y = 484, inside the 512-pixel canvas.
        for (size_t line = 0; line < 25; ++line)
            font.DrawText(&canvas, 4 * 256, int32_t(line * 20 + 4) * 256,
                          std::u16string_view(text).substr(line * 40, 40), 0, false, 2, 32);
        // A single Render per iteration rasterises all 25 rows together.
        canvas.Render();
    }
    benchmark::DoNotOptimize(canvas.GetBuffer()[512 * 256 + 256]);
}

// FreeType's outline of a glyph, placed at (X, Y) in 26.6 pixels with y down, appended to cairo's path.
class TFreeTypeText {
public:
    TFreeTypeText() {
        FT_Init_FreeType(&library_);
        FT_New_Memory_Face(library_, Vera().Data.data(), FT_Long(Vera().Data.size()), 0, &face_);
    }
    ~TFreeTypeText() {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }

    // Size in pixels per em; Bold embolden by a sixteenth of the em. Returns the advance of the text in pixels.
    double Append(cairo_t* Cr, const std::u16string_view Text, double X, double Y, double PixelsPerEm, bool Bold) {
        // The size is given in 26.6 at 72 dpi, where one point is one pixel, so PixelsPerEm
        // becomes the pixel size. For example, 12 becomes 768.
        FT_Set_Char_Size(face_, 0, FT_F26Dot6(PixelsPerEm * 64), 72, 72);
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* To, void* User) {
            auto* s = static_cast<TState*>(User);
            // FreeType's y axis points up and cairo's points down, so y is subtracted from the
            // baseline Y. Coordinates are divided by 64 to leave 26.6.
            cairo_move_to(s->Cr, s->X + To->x / 64.0, s->Y - To->y / 64.0);
            s->LastX = To->x;
            s->LastY = To->y;
            return 0;
        };
        funcs.line_to = [](const FT_Vector* To, void* User) {
            auto* s = static_cast<TState*>(User);
            cairo_line_to(s->Cr, s->X + To->x / 64.0, s->Y - To->y / 64.0);
            s->LastX = To->x;
            s->LastY = To->y;
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* C, const FT_Vector* To, void* User) {
            auto* s = static_cast<TState*>(User);
            // A conic segment becomes cairo's cubic by placing each cubic control point two thirds
            // of the way from an end point toward the conic control. From (0,0) to (192,0) with
            // control (96,96), this gives controls (64,64) and (128,64).
            const double c1x = s->LastX + 2.0 / 3 * (C->x - s->LastX), c1y = s->LastY + 2.0 / 3 * (C->y - s->LastY);
            const double c2x = To->x + 2.0 / 3 * (C->x - To->x), c2y = To->y + 2.0 / 3 * (C->y - To->y);
            cairo_curve_to(s->Cr, s->X + c1x / 64, s->Y - c1y / 64, s->X + c2x / 64, s->Y - c2y / 64,
                           s->X + To->x / 64.0, s->Y - To->y / 64.0);
            s->LastX = To->x;
            s->LastY = To->y;
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
        // X advances from glyph to glyph. LastX and LastY hold the current point in unshifted
        // 26.6, which the conic conversion needs.
        TState state{Cr, X, Y, 0, 0};
        for (char16_t c : Text) {
            // Characters FreeType cannot load are skipped without moving the pen.
            if (FT_Load_Char(face_, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
                continue;
            if (Bold)
                FT_Outline_EmboldenXY(&face_->glyph->outline, FT_Pos(PixelsPerEm * 4), FT_Pos(PixelsPerEm * 4));
            FT_Outline_Decompose(&face_->glyph->outline, &funcs, &state);
            // Closes the glyph's last contour before the next glyph's move_to starts a new one.
            cairo_close_path(Cr);
            // The advance is in 26.6, so dividing by 64 moves the pen in whole pixels.
            state.X += face_->glyph->advance.x / 64.0;
        }
        return state.X - X;
    }

    FT_Face Face() const { return face_; }

private:
    // User data handed through FT_Outline_Decompose to every callback.
    struct TState {
        cairo_t* Cr;
        double X, Y;
        FT_Pos LastX, LastY;
    };
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

void BM_TitleFreeTypeCairo(benchmark::State& State) {
    TFreeTypeText text;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 64);
    // The same scale as Size -30: 30 pixels for the font box's height.
    const FT_Face face = text.Face();
    // Scales the em so that the font's bounding box is 30 pixels tall. For example, a 2048-unit em
    // with a 2560-unit box gives 24 pixels per em.
    const double perEm = 30.0 * face->units_per_EM / double(face->bbox.yMax - face->bbox.yMin);
    for (auto _ : State) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        // Painting with CLEAR empties the surface on every iteration. OVER is restored for the
        // drawing that follows.
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        text.Append(cr, kTitle, 4, 44, perEm, true);
        cairo_set_source_rgb(cr, 0xEE / 255.0, 0xDD / 255.0, 0xAA / 255.0);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        // fill_preserve keeps the path, so the same outline is then stroked in black.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        cairo_destroy(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    cairo_surface_destroy(surface);
}

void BM_TextFreeTypeCairo(benchmark::State& State) {
    TFreeTypeText text;
    const std::u16string paragraph = Paragraph();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    for (auto _ : State) {
        cairo_t* cr = cairo_create(surface);
        for (size_t line = 0; line < 25; ++line)
            text.Append(cr, std::u16string_view(paragraph).substr(line * 40, 40), 4, double(line * 20 + 16), 12, false);
        cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
        cairo_fill(cr);
        cairo_destroy(cr);
    }
    cairo_surface_flush(surface);
    // Reading the first byte after the flush keeps the rendering from being discarded.
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    cairo_surface_destroy(surface);
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("TitleBlock/ours", BM_TitleOurs)->MinTime(0.3);
    benchmark::RegisterBenchmark("TitleBlock/freetype_cairo", BM_TitleFreeTypeCairo)->MinTime(0.3);
    benchmark::RegisterBenchmark("Text1000Glyphs/ours", BM_TextOurs)->MinTime(0.3);
    benchmark::RegisterBenchmark("Text1000Glyphs/freetype_cairo", BM_TextFreeTypeCairo)->MinTime(0.3);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"freetype_cairo"}, 1.0);
    benchmark::Shutdown();
    return 0;
}
