// Loading a TrueType font: the reader (directory, tables, every glyph decoded and flattened, character map,
// kerning) against FreeType opening the face and loading every glyph unscaled, in the same run.
#include "bench/bench_common.h"
#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/FontFiles.h"

#include <ft2build.h>
#include FT_FREETYPE_H

using bench_common::RatioReporter;

namespace {

struct TFont {
    std::string Name;
    std::vector<uint8_t> Data;
};

void BM_Ours(benchmark::State& State, const TFont* Font) {
    for (auto _ : State) {
        TKelvoVectorCanvasTrueTypeFont font(Font->Data.data(), int32_t(Font->Data.size()), 3, 1, 0x409);
        if (font.ErrorCode != 0) {
            State.SkipWithError("the reader failed");
            return;
        }
        benchmark::DoNotOptimize(font.Glyphs.data());
    }
}

void BM_FreeType(benchmark::State& State, const TFont* Font) {
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        State.SkipWithError("FreeType failed");
        return;
    }
    for (auto _ : State) {
        FT_Face face;
        if (FT_New_Memory_Face(library, Font->Data.data(), FT_Long(Font->Data.size()), 0, &face) != 0) {
            State.SkipWithError("FreeType cannot open the font");
            break;
        }
        long points = 0;
        for (FT_Long g = 0; g < face->num_glyphs; ++g)
            if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE) == 0)
                points += face->glyph->outline.n_points;
        benchmark::DoNotOptimize(points);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    static std::vector<TFont> fonts = {{"Vera", font_files::Read(font_files::kVera)},
                                       {"DejaVuSans", font_files::Read(font_files::kDejaVuSans)},
                                       {"WqyMicroHei", font_files::Read(font_files::kWqyMicroHei)}};
    for (const TFont& f : fonts) {
        benchmark::RegisterBenchmark(("TrueTypeLoad/" + f.Name + "/ours").c_str(), BM_Ours, &f)->MinTime(0.5);
        benchmark::RegisterBenchmark(("TrueTypeLoad/" + f.Name + "/freetype").c_str(), BM_FreeType, &f)->MinTime(0.5);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"freetype"}, 1.0);
    benchmark::Shutdown();
    return 0;
}
