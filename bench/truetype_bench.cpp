// Loading a TrueType font: the reader (directory, tables, every glyph decoded and flattened, character map,
// kerning) against FreeType opening the face and loading every glyph unscaled, in the same run. And the character
// map as the outline font reads it while loading: the glyph of every code of the 16-bit range from the platform 3 /
// encoding 1 subtable, by the reader and by FT_Get_Char_Index, each on a font opened once outside the timing.
#include "bench/bench_common.h"
#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/FontFiles.h"

#include <ft2build.h>
#include FT_FREETYPE_H

using bench_common::RatioReporter;

namespace {

// One font per set of benchmarks: a display name and the file's bytes.
struct TFont {
    std::string Name;
    std::vector<uint8_t> Data;
};

void BM_Ours(benchmark::State& State, const TFont* Font) {
    for (auto _ : State) {
        // The reader is constructed inside the timing loop, so each iteration times a full load. A
        // nonzero ErrorCode marks a failed load.
        TKelvoVectorCanvasTrueTypeFont font(Font->Data.data(), int32_t(Font->Data.size()), 3, 1, 0x409);
        if (font.ErrorCode != 0) {
            State.SkipWithError("the reader failed");
            return;
        }
        // Handing the glyph storage to DoNotOptimize keeps the load from being removed.
        benchmark::DoNotOptimize(font.Glyphs.data());
    }
}

void BM_FreeType(benchmark::State& State, const TFont* Font) {
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        State.SkipWithError("FreeType failed");
        return;
    }
    // The library is created once, outside timing. Each iteration opens the face, loads every
    // glyph and closes the face.
    for (auto _ : State) {
        FT_Face face;
        if (FT_New_Memory_Face(library, Font->Data.data(), FT_Long(Font->Data.size()), 0, &face) != 0) {
            State.SkipWithError("FreeType cannot open the font");
            // Uses break rather than return so FT_Done_FreeType still runs after the loop.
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

void BM_CharacterMapOurs(benchmark::State& State, const TFont* Font) {
    // Built once before timing, so only the lookups are measured.
    TKelvoVectorCanvasTrueTypeFont font(Font->Data.data(), int32_t(Font->Data.size()), 3, 1, 0x409);
    if (font.ErrorCode != 0) {
        State.SkipWithError("the reader failed");
        return;
    }
    for (auto _ : State) {
        uint32_t sum = 0;
        // Looks up 65,536 codes per iteration (0 through 0xFFFF). Summing the glyph indices keeps
        // every lookup's result in use.
        for (uint32_t code = 0; code <= 0xFFFF; ++code)
            sum += font.GetGlyphIndex(code);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_CharacterMapFreeType(benchmark::State& State, const TFont* Font) {
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0) {
        State.SkipWithError("FreeType failed");
        return;
    }
    if (FT_New_Memory_Face(library, Font->Data.data(), FT_Long(Font->Data.size()), 0, &face) != 0) {
        State.SkipWithError("FreeType cannot open the font");
        FT_Done_FreeType(library);
        return;
    }
    FT_CharMap chosen = nullptr;
    // If several subtables match platform 3 / encoding 1, the last one wins.
    for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->platform_id == 3 && face->charmaps[i]->encoding_id == 1)
            chosen = face->charmaps[i];
    // On failure the error is recorded, and the face and library are still released below.
    if (!chosen || FT_Set_Charmap(face, chosen) != 0) {
        State.SkipWithError("FreeType has no platform 3 / encoding 1 map");
    } else {
        for (auto _ : State) {
            uint32_t sum = 0;
            for (uint32_t code = 0; code <= 0xFFFF; ++code)
                sum += FT_Get_Char_Index(face, code);
            benchmark::DoNotOptimize(sum);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    // Static, so the pointers passed at registration stay valid while the benchmarks run.
    static std::vector<TFont> fonts = {{"Vera", font_files::Read(font_files::kVera)},
                                       {"DejaVuSans", font_files::Read(font_files::kDejaVuSans)},
                                       {"WqyMicroHei", font_files::Read(font_files::kWqyMicroHei)}};
    for (const TFont& f : fonts) {
        benchmark::RegisterBenchmark(("TrueTypeLoad/" + f.Name + "/ours").c_str(), BM_Ours, &f)->MinTime(0.5);
        benchmark::RegisterBenchmark(("TrueTypeLoad/" + f.Name + "/freetype").c_str(), BM_FreeType, &f)->MinTime(0.5);
        benchmark::RegisterBenchmark(("CharacterMap/" + f.Name + "/ours").c_str(), BM_CharacterMapOurs, &f)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(("CharacterMap/" + f.Name + "/freetype").c_str(), BM_CharacterMapFreeType, &f)
            ->MinTime(0.2);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"freetype"}, 1.0);
    benchmark::Shutdown();
    return 0;
}
