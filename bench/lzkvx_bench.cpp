// LZKVXDecompress throughput on the game's asset files, with liblzma's decoder on the same files for scale.
#include "codec/LZKVX.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One asset file's bytes with its LZKVX and xz forms, all built before any timing.
struct Asset {
    std::string Name;
    Bytes Plain;
    Bytes Packed; // LZKVX
    Bytes Xz;     // liblzma, preset 6
};

// Built on the first call and kept for the process: walks the assets tree recursively, skips
// non-regular and empty files, and packs each file in both formats. With the error_code overload a
// missing root just yields no entries, which ends in the no-asset exit below.
std::vector<Asset>& Assets() {
    static std::vector<Asset> assets = [] {
        std::vector<Asset> result;
        const std::filesystem::path root = std::filesystem::path(PLIMBO_SOURCE_DIR) / "assets";
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            Asset asset{entry.path().lexically_relative(root).generic_string(),
                        Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                        {},
                        {}};
            if (asset.Plain.empty()) {
                continue;
            }
            void* packed = nullptr;
            // LZKVXCompress allocates packed; the bytes are copied out and the buffer released
            // with free.
            const uint32_t size = LZKVXCompress(asset.Plain.data(), packed, uint32_t(asset.Plain.size()));
            asset.Packed.assign(static_cast<uint8_t*>(packed), static_cast<uint8_t*>(packed) + size);
            std::free(packed);
            // The xz buffer is sized to liblzma's worst-case bound, then cut to the encoded size;
            // preset 6 with no integrity check.
            asset.Xz.resize(lzma_stream_buffer_bound(asset.Plain.size()));
            size_t xzSize = 0;
            if (lzma_easy_buffer_encode(6, LZMA_CHECK_NONE, nullptr, asset.Plain.data(), asset.Plain.size(),
                                        asset.Xz.data(), &xzSize, asset.Xz.size()) != LZMA_OK) {
                std::fprintf(stderr, "liblzma cannot pack %s\n", asset.Name.c_str());
                std::exit(1);
            }
            asset.Xz.resize(xzSize);
            result.push_back(std::move(asset));
        }
        if (result.empty()) {
            std::fprintf(stderr, "no asset files under %s\n", root.c_str());
            std::exit(1);
        }
        return result;
    }();
    return assets;
}

// Sums the plain sizes anew on each call.
int64_t PlainBytes() {
    int64_t total = 0;
    for (const auto& a : Assets()) {
        total += int64_t(a.Plain.size());
    }
    return total;
}

// CPU time of this thread: the machines are shared, and wall time counts other people's work.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Filled at the end of each decode benchmark; a zero left means that benchmark did not run, and
// main then prints no ratio.
double gSecondsPerPass[2]; // CPU seconds per pass over every file: LZKVX, liblzma

void BM_LZKVXDecompress(benchmark::State& state) {
    const auto& assets = Assets();
    int64_t packedTotal = 0;
    for (const auto& a : assets) {
        packedTotal += int64_t(a.Packed.size());
    }
    const double start = ThreadSeconds();
    for (auto _ : state) {
        for (const auto& a : assets) {
            void* out = nullptr;
            const uint32_t size = LZKVXDecompress(a.Packed.data(), out, uint32_t(a.Packed.size()));
            if (size != a.Plain.size()) {
                state.SkipWithError("LZKVX round trip failed");
            }
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    // CPU time of the whole loop divided by the iteration count; 0.6 s over 60 iterations gives 10
    // ms per pass.
    gSecondsPerPass[0] = (ThreadSeconds() - start) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * PlainBytes());
    state.counters["files"] = double(assets.size());
    // Packed size over plain size; 300 KB packed from 1 MB plain reads 0.3.
    state.counters["packed_ratio"] = double(packedTotal) / double(PlainBytes());
}

void BM_LzmaDecode(benchmark::State& state) {
    const auto& assets = Assets();
    int64_t packedTotal = 0;
    for (const auto& a : assets) {
        packedTotal += int64_t(a.Xz.size());
    }
    // The output vector is reused across files and resize keeps its capacity, whereas every LZKVX
    // output is a fresh buffer released with free.
    Bytes out;
    const double start = ThreadSeconds();
    for (auto _ : state) {
        for (const auto& a : assets) {
            out.resize(a.Plain.size());
            // No memory limit and no decoder flags; inPos and outPos start at 0 for each file.
            uint64_t memlimit = UINT64_MAX;
            size_t inPos = 0, outPos = 0;
            if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, a.Xz.data(), &inPos, a.Xz.size(), out.data(), &outPos,
                                          out.size()) != LZMA_OK ||
                outPos != a.Plain.size()) {
                state.SkipWithError("liblzma round trip failed");
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    gSecondsPerPass[1] = (ThreadSeconds() - start) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * PlainBytes());
    state.counters["packed_ratio"] = double(packedTotal) / double(PlainBytes());
}

// Times compression of every asset; the returned size is kept observable and each output freed.
void BM_LZKVXCompress(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& a : Assets()) {
            void* out = nullptr;
            benchmark::DoNotOptimize(LZKVXCompress(a.Plain.data(), out, uint32_t(a.Plain.size())));
            std::free(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * PlainBytes());
}

BENCHMARK(BM_LZKVXDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZKVXCompress)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both decode benchmarks ran; above 1 means LZKVX spent more CPU per pass,
    // so 12 ms against 8 ms prints 1.50.
    if (gSecondsPerPass[0] > 0 && gSecondsPerPass[1] > 0) {
        std::printf("LZKVXDecompress CPU time / liblzma decode CPU time on %zu asset files (%lld bytes): %.2f\n",
                    Assets().size(), static_cast<long long>(PlainBytes()), gSecondsPerPass[0] / gSecondsPerPass[1]);
    }
    return 0;
}
