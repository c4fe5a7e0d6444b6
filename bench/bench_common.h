#pragma once
// Shared by the inflate and PNG benchmarks: test data made here or found on the machine, and a reporter that
// prints the time ratios of benchmarks measured in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/BenchVerdict.h"
#include "tests/oracle/IdatStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench_common {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<std::filesystem::path> Files(const std::filesystem::path& root, const std::string& ext,
                                                size_t max = 100000) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        return out;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->is_regular_file(ec) && it->path().extension() == ext)
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    if (out.size() > max)
        out.resize(max);
    return out;
}

inline void PutU32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

inline void AddChunk(Bytes& png, const char* type, const Bytes& data) {
    PutU32(png, uint32_t(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutU32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

inline uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A photo-like synthetic image (smooth gradients, soft noise, a few hard shapes) as a PNG written the way common
// encoders write it: every row Paeth-filtered (Up for palette and grey), zlib level 6.
inline Bytes SyntheticPng(uint32_t w, uint32_t h, unsigned colourType, bool interlace, uint32_t seed) {
    const unsigned ch = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * h * ch);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < ch; ++c) {
                int v = int((x * (c + 1) + y * (3 - c % 3)) / 4) + int(rng() % 5);
                if (((x / 64) + (y / 48)) % 5 == 0)
                    v = 200 - int(c) * 30;
                if (colourType == 3)
                    v = (x / 8 + y / 8 + int(rng() % 2)) % 256;
                px[(size_t(y) * w + x) * ch + c] = uint8_t(v);
            }
    static const uint32_t passes[8][4] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                          {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    Bytes lines;
    for (int p = interlace ? 1 : 0; p <= (interlace ? 7 : 0); ++p) {
        const uint32_t* ps = passes[p];
        uint32_t cols = w > ps[0] ? (w - ps[0] + ps[2] - 1) / ps[2] : 0;
        uint32_t rows = h > ps[1] ? (h - ps[1] + ps[3] - 1) / ps[3] : 0;
        if (!cols || !rows)
            continue;
        Bytes prev(size_t(cols) * ch, 0), cur(size_t(cols) * ch);
        for (uint32_t r = 0; r < rows; ++r) {
            uint32_t y = ps[1] + r * ps[3];
            for (uint32_t c = 0; c < cols; ++c)
                std::memcpy(&cur[size_t(c) * ch], &px[(size_t(y) * w + ps[0] + c * ps[2]) * ch], ch);
            unsigned filter = (colourType == 3 || colourType == 0) ? 2 : 4;
            lines.push_back(uint8_t(filter));
            for (size_t i = 0; i < cur.size(); ++i) {
                int a = i >= ch ? cur[i - ch] : 0, b = prev[i], c = i >= ch ? prev[i - ch] : 0;
                lines.push_back(uint8_t(cur[i] - (filter == 4 ? Paeth(a, b, c) : b)));
            }
            prev = cur;
        }
    }
    uLongf zlen = compressBound(uLong(lines.size()));
    Bytes z(zlen);
    compress2(z.data(), &zlen, lines.data(), uLong(lines.size()), 6);
    z.resize(zlen);
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    PutU32(ihdr, w);
    PutU32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, uint8_t(colourType), 0, 0, uint8_t(interlace ? 1 : 0)});
    AddChunk(png, "IHDR", ihdr);
    if (colourType == 3) {
        Bytes pal;
        for (int i = 0; i < 256; ++i)
            pal.insert(pal.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
        AddChunk(png, "PLTE", pal);
    }
    for (size_t at = 0; at < z.size(); at += 8192) // 8 KiB IDAT chunks, as libpng writes them
        AddChunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + 8192)));
    AddChunk(png, "IEND", {});
    return png;
}

// benchmark::Initialize with repetitions interleaved by default: every benchmark runs 5 times, the runs of
// all benchmarks shuffled, so that a slow phase of a shared machine falls on ours and the baselines alike.
// Flags given on the command line win.
inline void Initialize(int* argc, char** argv) {
    static std::vector<std::string> Extra = {"--benchmark_repetitions=5",
                                             "--benchmark_enable_random_interleaving=true"};
    static std::vector<char*> Args;
    Args.assign(argv, argv + *argc);
    for (std::string& Flag : Extra) {
        const std::string Name = Flag.substr(0, Flag.find('='));
        bool Given = false;
        for (int I = 1; I < *argc; ++I)
            Given = Given || std::string(argv[I]).rfind(Name + "=", 0) == 0;
        if (!Given)
            Args.push_back(Flag.data());
    }
    int Count = static_cast<int>(Args.size());
    Args.push_back(nullptr);
    benchmark::Initialize(&Count, Args.data());
    *argc = Count;
    for (int I = 0; I <= Count; ++I)
        argv[I] = I < Count ? Args[static_cast<size_t>(I)] : nullptr;
}

// Collects the time per iteration of every repetition of every benchmark and prints, at the end, the ratio
// of the medians of each "ours" benchmark and its baselines: names look like "Group/ours", "Group/zlib",
// "Group/libpng". CPU time by default; real time for benchmarks that measure their own time (other
// processes, for instance).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool RealTime = false) : realTime_(RealTime) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const double t = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Iteration)
                times_[BaseName(r.run_name.str())].push_back(t);
            else if (r.aggregate_name == "median") // when only aggregates are reported
                medians_[BaseName(r.run_name.str())] = t;
        }
    }
    void PrintRatios(const std::vector<std::string>& baselines, double target) {
        std::map<std::string, double> medians = medians_;
        size_t runs = 0;
        for (auto& [name, ts] : times_) {
            std::sort(ts.begin(), ts.end());
            const size_t n = ts.size();
            medians[name] = n % 2 ? ts[n / 2] : (ts[n / 2 - 1] + ts[n / 2]) / 2;
            runs = std::max(runs, n);
        }
        std::printf("\nRatios (median %s time of ours / of baseline over %zu interleaved runs; target <= %.1f):\n",
                    realTime_ ? "real" : "CPU", runs, target);
        const TVerdict Verdict = JudgeRatios(medians, baselines, target);
        for (const TRatio& R : Verdict.Ratios)
            std::printf("  %-40s ours/%-8s = %.3f\n", R.Group.c_str(), R.Baseline.c_str(), R.Ratio);
        std::printf("%s\n", Verdict.Line.c_str());
    }

private:
    // The name without the "/repeats:N" that a benchmark's own repetition count adds.
    static std::string BaseName(std::string name) {
        const auto at = name.find("/repeats:");
        if (at != std::string::npos)
            name.erase(at,
                       name.find('/', at + 1) == std::string::npos ? std::string::npos : name.find('/', at + 1) - at);
        return name;
    }

    bool realTime_;
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

} // namespace bench_common
