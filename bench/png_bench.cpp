// LoadPNG against libpng (low-level read with expand, grey to RGB, added alpha, interlace handling) and stb_image
// (4 channels) on whole files decoded to RGBA8 in memory, in the same run; prints the time ratios.
#include <png.h>
#include <stb_image.h>

#include <csetjmp>
#include <cstdlib>

#include "bench/bench_common.h"
#include "codec/KelvoPNG.h"

using namespace bench_common;

namespace {

// One timed group of files. Pixels is the sum of width × height over Files, so the
// items-per-second counter reads as pixels decoded per second.
struct DataSet {
    std::string Name;
    std::vector<Bytes> Files;
    size_t Pixels = 0;
};

// Read cursor over one file's bytes for libpng's read callback. Pos never exceeds Size, because
// ReadFn advances it only after its bounds check.
struct MemReader {
    const uint8_t* Data;
    size_t Size, Pos;
};

// libpng pulls count bytes per call. A request reaching past the end calls png_error, which
// long-jumps to the setjmp in LibpngDecode, and the decode then returns nullptr. Since Pos ≤ Size,
// Size - Pos cannot wrap.
void ReadFn(png_structp png, png_bytep out, size_t count) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    if (count > r->Size - r->Pos)
        png_error(png, "read past end");
    std::memcpy(out, r->Data + r->Pos, count);
    r->Pos += count;
}
// Discards libpng warnings so nothing is printed while timing.
void WarnFn(png_structp, png_const_charp) {}

// Decodes to a freshly allocated RGBA8 block, as LoadPNG does. Returns it (nullptr on failure).
uint8_t* LibpngDecode(const Bytes& file, uint32_t& w, uint32_t& h) {
    MemReader reader{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, WarnFn);
    png_infop info = png_create_info_struct(png);
    // Both pointers are volatile because they are assigned after setjmp and read again in the
    // error branch after a longjmp. Non-volatile locals changed in between would have
    // indeterminate values there.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        std::free(rows);
        return nullptr;
    }
    png_set_read_fn(png, &reader, ReadFn);
    png_read_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    int type = png_get_color_type(png, info);
    // Together these transforms turn every colour type into 8-bit RGBA. Expand turns palette and
    // low-depth grey into 8-bit samples and transparency chunks into alpha. 16-bit samples are cut
    // to 8 bits, grey is copied to RGB, and a 0xFF alpha byte is added after the colour when the
    // image has none.
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Makes png_read_image run all Adam7 passes into full rows. Without it, an interlaced image
    // would not come out complete.
    png_set_interlace_handling(png);
    // Applies the transforms requested above; it must come before any row is read.
    png_read_update_info(png, info);
    pixels = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    // The row pointers index one contiguous block with a stride of width × 4. For example, row 3
    // of a 100-pixel-wide image starts at byte 1200.
    for (uint32_t y = 0; y < h; ++y)
        rows[y] = pixels + size_t(y) * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    return pixels;
}

std::vector<DataSet> MakeDataSets() {
    std::vector<DataSet> sets;
    // Only files LoadPNG accepts are kept, so all three decoders are timed on the same inputs.
    // Each accepted file adds width × height to the set's count; a 1024 × 1024 image adds
    // 1,048,576.
    auto accepted = [](const Bytes& f, size_t& pixels) {
        uint8_t* img = nullptr;
        int32_t w, h;
        if (!LoadPNG(f.data(), f.size(), img, w, h))
            return false;
        FreePNG(img);
        pixels += size_t(w) * h;
        return true;
    };
    {
        DataSet s{"PngSuite", {}, 0};
        for (const auto& f : Files(std::filesystem::path(PLIMBO_CORPORA_DIR) / "pngsuite", ".png")) {
            Bytes b = ReadFile(f);
            if (accepted(b, s.Pixels))
                s.Files.push_back(std::move(b));
        }
        sets.push_back(std::move(s));
    }
    // Type holds PNG colour types: 6 is RGBA, 2 is RGB, 3 is palette, 0 is grey and 4 is grey with
    // alpha. The last entry repeats RGBA with Adam7 interlacing.
    const struct {
        const char* Name;
        unsigned Type;
        bool Interlace;
    } synth[] = {{"Synthetic_RGBA_1024", 6, false},   {"Synthetic_RGB_1024", 2, false},
                 {"Synthetic_Palette_1024", 3, false}, {"Synthetic_Grey_1024", 0, false},
                 {"Synthetic_GreyAlpha_1024", 4, false}, {"Synthetic_RGBA_1024_Adam7", 6, true}};
    for (const auto& sy : synth) {
        DataSet s{sy.Name, {}, 0};
        Bytes b = SyntheticPng(1024, 1024, sy.Type, sy.Interlace, sy.Type + 10);
        if (accepted(b, s.Pixels))
            s.Files.push_back(std::move(b));
        sets.push_back(std::move(s));
    }
    {
        std::vector<std::pair<uintmax_t, std::filesystem::path>> bySize;
        for (const char* root : {"/usr/share/icons", "/usr/share/pixmaps", "/usr/share/doc"})
            for (const auto& f : Files(root, ".png"))
                bySize.push_back({std::filesystem::file_size(f), f});
        // Sorting through reverse iterators orders by size, largest first, so the loop below reads
        // the biggest files first.
        std::sort(bySize.rbegin(), bySize.rend());
        DataSet s{"Machine_PNG", {}, 0};
        // Keeps up to 40 of the largest files that ours decodes. Rejected files do not count
        // toward the 40.
        for (size_t i = 0; i < bySize.size() && s.Files.size() < 40; ++i) {
            Bytes b = ReadFile(bySize[i].second);
            if (accepted(b, s.Pixels))
                s.Files.push_back(std::move(b));
        }
        if (!s.Files.empty())
            sets.push_back(std::move(s));
    }
    return sets;
}

void BM_Ours(benchmark::State& state, const DataSet* set) {
    for (auto _ : state)
        for (const Bytes& f : set->Files) {
            uint8_t* img = nullptr;
            int32_t w, h;
            // The first failing file ends the whole benchmark with an error rather than timing a
            // partial set.
            if (!LoadPNG(f.data(), f.size(), img, w, h)) {
                state.SkipWithError("LoadPNG failed");
                return;
            }
            benchmark::DoNotOptimize(img);
            FreePNG(img);
        }
    // Each iteration decodes the whole set once, so iterations × Pixels is the number of pixels
    // decoded.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set->Pixels));
}

void BM_Libpng(benchmark::State& state, const DataSet* set) {
    for (auto _ : state)
        for (const Bytes& f : set->Files) {
            uint32_t w, h;
            uint8_t* img = LibpngDecode(f, w, h);
            if (!img) {
                state.SkipWithError("libpng failed");
                return;
            }
            benchmark::DoNotOptimize(img);
            std::free(img);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set->Pixels));
}

void BM_Stb(benchmark::State& state, const DataSet* set) {
    for (auto _ : state)
        for (const Bytes& f : set->Files) {
            int w, h, n;
            // Requesting 4 channels makes stb convert every image to RGBA8 like the other two
            // decoders. n receives the file's own channel count.
            stbi_uc* img = stbi_load_from_memory(f.data(), int(f.size()), &w, &h, &n, 4);
            if (!img) {
                state.SkipWithError("stb_image failed");
                return;
            }
            benchmark::DoNotOptimize(img);
            stbi_image_free(img);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set->Pixels));
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    // The registered benchmarks keep pointers into this vector. It is filled once before
    // registration and never resized afterwards.
    static std::vector<DataSet> sets = MakeDataSets();
    for (const DataSet& s : sets) {
        std::printf("%s: %zu files, %zu pixels\n", s.Name.c_str(), s.Files.size(), s.Pixels);
        benchmark::RegisterBenchmark((s.Name + "/ours").c_str(), BM_Ours, &s)->MinTime(0.3);
        benchmark::RegisterBenchmark((s.Name + "/libpng").c_str(), BM_Libpng, &s)->MinTime(0.3);
        benchmark::RegisterBenchmark((s.Name + "/stb").c_str(), BM_Stb, &s)->MinTime(0.3);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"libpng", "stb"}, 0.8);
    benchmark::Shutdown();
    return 0;
}
