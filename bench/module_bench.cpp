// Load time of whole modules from memory: ours against libxmp and libopenmpt on the same files in one
// run. The sets are the 15 MODs of Debian's tecnoballz-data, the 3 XMs of powermanga-data (found with
// dpkg -L) and the game's own title music.
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>
#include <malloc.h>
#include <xmp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "tests/oracle/DebianFiles.h"
#include "tracker/KelvoXMModule.h"

namespace {

using bench_common::Bytes;

struct TModuleSet {
    std::string Name;
    std::vector<Bytes> Files;
    size_t Total = 0;
};

using debian_files::PackageFiles;

TModuleSet MakeSet(const std::string& Name, const std::vector<std::string>& Paths) {
    TModuleSet Set{Name, {}, 0};
    for (const std::string& Path : Paths) {
        Set.Files.push_back(bench_common::ReadFile(Path));
        Set.Total += Set.Files.back().size();
    }
    return Set;
}

void BM_Ours(benchmark::State& State, const TModuleSet* Set) {
    TKelvoXMModule Module(nullptr);
    for (auto _ : State)
        for (const Bytes& File : Set->Files)
            if (!Module.LoadModule(File.data(), static_cast<uint32_t>(File.size()))) {
                State.SkipWithError("a module did not load");
                return;
            }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Set->Total));
}

void BM_Libxmp(benchmark::State& State, const TModuleSet* Set) {
    xmp_context Context = xmp_create_context();
    for (auto _ : State)
        for (const Bytes& File : Set->Files) {
            if (xmp_load_module_from_memory(Context, const_cast<uint8_t*>(File.data()),
                                            static_cast<long>(File.size())) != 0) {
                State.SkipWithError("libxmp did not load a module");
                xmp_free_context(Context);
                return;
            }
            xmp_release_module(Context);
        }
    xmp_free_context(Context);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Set->Total));
}

void BM_Libopenmpt(benchmark::State& State, const TModuleSet* Set) {
    for (auto _ : State)
        for (const Bytes& File : Set->Files) {
            openmpt_module* Module = openmpt_module_create_from_memory2(File.data(), File.size(), nullptr, nullptr,
                                                                        nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!Module) {
                State.SkipWithError("libopenmpt did not load a module");
                return;
            }
            openmpt_module_destroy(Module);
        }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Set->Total));
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    // Every benchmark loads and frees the same modules over and over. By default the C library hands freed
    // blocks above its thresholds back to the system, and the next load pays a page fault for every page
    // again; whether that happens depends on how a library's blocks happen to fall against the thresholds,
    // not on its loader (a process that loads one module faults its pages in once either way). Keeping
    // freed memory for reuse, the same for all three libraries, measures the loaders themselves.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    static std::vector<TModuleSet> Sets = {
        MakeSet("tecnoballz", PackageFiles("tecnoballz-data", ".mod")),
        MakeSet("powermanga", PackageFiles("powermanga-data", ".zik")),
        MakeSet("titlescreen", {std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm")}),
    };
    for (const TModuleSet& Set : Sets) {
        std::printf("%s: %zu modules, %zu bytes\n", Set.Name.c_str(), Set.Files.size(), Set.Total);
        if (Set.Files.empty() || Set.Total == 0) {
            std::fprintf(stderr, "%s: modules missing (install the Debian data packages)\n", Set.Name.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark((Set.Name + "/ours").c_str(), BM_Ours, &Set)->MinTime(0.3);
        benchmark::RegisterBenchmark((Set.Name + "/libxmp").c_str(), BM_Libxmp, &Set)->MinTime(0.3);
        benchmark::RegisterBenchmark((Set.Name + "/libopenmpt").c_str(), BM_Libopenmpt, &Set)->MinTime(0.3);
    }
    bench_common::RatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatios({"libxmp", "libopenmpt"}, 1.0);
    benchmark::Shutdown();
    return 0;
}
