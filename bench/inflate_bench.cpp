// DoInflate against zlib's uncompress on PNG IDAT streams and on text, in the same run; prints the time ratios.
#include <cstdlib>

#include "bench/bench_common.h"
#include "codec/Inflate.h"

using namespace bench_common;

namespace {

// Compressed bytes and the size zlib's uncompress produced from them, which BM_Ours demands
// exactly and BM_Zlib allocates.
struct Stream {
    Bytes Z;
    size_t RawSize;
};

struct DataSet {
    std::string Name;
    std::vector<Stream> Streams;
    size_t RawTotal = 0;
};

// Learns the raw size by letting zlib uncompress into a buffer that starts at 1 MiB and grows
// fourfold on Z_BUF_ERROR: 1, 4, 16, 64, 256 MiB, then 1 GiB, after which the error ends in false.
// A stream that fails is left out of the set.
bool AddStream(DataSet& set, Bytes z) {
    Bytes raw(1 << 20);
    uLongf len = 0;
    for (;;) {
        len = uLongf(raw.size());
        int rc = uncompress(raw.data(), &len, z.data(), uLong(z.size()));
        if (rc == Z_BUF_ERROR && raw.size() < (size_t(1) << 30)) {
            raw.resize(raw.size() * 4);
            continue;
        }
        if (rc != Z_OK)
            return false;
        break;
    }
    set.Streams.push_back({std::move(z), size_t(len)});
    set.RawTotal += len;
    return true;
}

// Trims the compressBound-sized buffer down to the length compress2 reports.
Bytes Compress(const Bytes& raw, int level) {
    uLongf n = compressBound(uLong(raw.size()));
    Bytes z(n);
    compress2(z.data(), &n, raw.data(), uLong(raw.size()), level);
    z.resize(n);
    return z;
}

std::vector<DataSet> MakeDataSets() {
    std::vector<DataSet> sets;
    {
        DataSet s{"PngSuite_IDAT", {}, 0};
        for (const auto& f : Files(std::filesystem::path(PLIMBO_CORPORA_DIR) / "pngsuite", ".png"))
            AddStream(s, IdatStream(ReadFile(f)));
        sets.push_back(std::move(s));
    }
    // The Type values are the PNG colour type numbers matching each name: 6 RGBA, 2 RGB, 3
    // palette, 0 grey.
    const struct {
        const char* Name;
        unsigned Type;
    } synth[] = {{"Synthetic_RGBA_1024_IDAT", 6}, {"Synthetic_RGB_1024_IDAT", 2}, {"Synthetic_Palette_1024_IDAT", 3},
                 {"Synthetic_Grey_1024_IDAT", 0}};
    for (const auto& sy : synth) {
        DataSet s{sy.Name, {}, 0};
        AddStream(s, IdatStream(SyntheticPng(1024, 1024, sy.Type, false, sy.Type)));
        sets.push_back(std::move(s));
    }
    {
        // The largest PNG files of the installed packages.
        std::vector<std::pair<uintmax_t, std::filesystem::path>> bySize;
        for (const char* root : {"/usr/share/icons", "/usr/share/pixmaps", "/usr/share/doc"})
            for (const auto& f : Files(root, ".png"))
                bySize.push_back({std::filesystem::file_size(f), f});
        // Reverse iterators sort largest first; up to 40 streams that decode are kept, so a file
        // that fails lets a smaller one take its place, and the set is dropped when none loads.
        std::sort(bySize.rbegin(), bySize.rend());
        DataSet s{"Machine_PNG_IDAT", {}, 0};
        for (size_t i = 0; i < bySize.size() && s.Streams.size() < 40; ++i)
            AddStream(s, IdatStream(ReadFile(bySize[i].second)));
        if (!s.Streams.empty())
            sets.push_back(std::move(s));
    }
    {
        // Text: the gzip'd documentation of the installed packages, decompressed, else generated prose.
        Bytes text;
        for (const auto& f : Files("/usr/share/doc", ".gz")) {
            Bytes gz = ReadFile(f);
            z_stream zs{};
            // Window bits of 16 + 15 make zlib expect a gzip header and use a 32 KiB window.
            if (inflateInit2(&zs, 16 + 15) != Z_OK)
                continue;
            Bytes buf(1 << 16);
            zs.next_in = gz.data();
            zs.avail_in = uInt(gz.size());
            int rc;
            // Drains up to 64 KiB of output per call and appends what was written; the loop ends
            // on Z_STREAM_END or any error, keeping what came out before it.
            do {
                zs.next_out = buf.data();
                zs.avail_out = uInt(buf.size());
                rc = inflate(&zs, Z_NO_FLUSH);
                text.insert(text.end(), buf.data(), buf.data() + (buf.size() - zs.avail_out));
            } while (rc == Z_OK);
            inflateEnd(&zs);
            if (text.size() > (size_t(8) << 20))
                break;
        }
        // With under 1 MiB gathered, words drawn by a generator seeded with 1, so the same on
        // every run, are appended until the text reaches 4 MiB.
        if (text.size() < (size_t(1) << 20)) {
            std::mt19937 rng(1);
            const char* words[] = {"deflate ", "stream ", "of ", "the ", "game ", "and ", "its ", "images\n"};
            while (text.size() < (size_t(4) << 20))
                for (const char* w = words[rng() % 8]; *w; ++w)
                    text.push_back(uint8_t(*w));
        }
        // The same text packed at levels 1, 6 and 9 gives three one-stream sets.
        for (int level : {1, 6, 9}) {
            DataSet s{"Text_level" + std::to_string(level), {}, 0};
            AddStream(s, Compress(text, level));
            sets.push_back(std::move(s));
        }
    }
    return sets;
}

void BM_Ours(benchmark::State& state, const DataSet* set) {
    for (auto _ : state) {
        for (const Stream& s : set->Streams) {
            uint8_t* out = nullptr;
            size_t len = 0;
            // A stream fails when DoInflate reports failure or its length differs from zlib's; out
            // is released with free.
            if (!DoInflate(s.Z.data(), s.Z.size(), out, len, true, s.RawSize) || len != s.RawSize) {
                state.SkipWithError("DoInflate failed");
                return;
            }
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    // Throughput counts decompressed bytes, the whole set once per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set->RawTotal));
}

void BM_Zlib(benchmark::State& state, const DataSet* set) {
    for (auto _ : state) {
        for (const Stream& s : set->Streams) {
            // Like DoInflate, allocate the output for each stream.
            auto* out = static_cast<uint8_t*>(std::malloc(s.RawSize ? s.RawSize : 1));
            uLongf len = uLongf(s.RawSize);
            if (uncompress(out, &len, s.Z.data(), uLong(s.Z.size())) != Z_OK) {
                std::free(out);
                state.SkipWithError("uncompress failed");
                return;
            }
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set->RawTotal));
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    // Static, because each registration keeps &s and reads it when the benchmarks run after this
    // loop; the vector must not change once registered.
    static std::vector<DataSet> sets = MakeDataSets();
    for (const DataSet& s : sets) {
        std::printf("%s: %zu streams, %zu bytes out\n", s.Name.c_str(), s.Streams.size(), s.RawTotal);
        benchmark::RegisterBenchmark((s.Name + "/ours").c_str(), BM_Ours, &s)->MinTime(0.3);
        benchmark::RegisterBenchmark((s.Name + "/zlib").c_str(), BM_Zlib, &s)->MinTime(0.3);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({"zlib"}, 2.0);
    benchmark::Shutdown();
    return 0;
}
