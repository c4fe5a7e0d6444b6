// Whole process, module file to WAV file: plimbo-xmrender beside the two common command-line players,
// openmpt123 --render and xmp -o, on the generated 1-, 8- and 32-channel songs, the game's title music and
// Debian's game modules, at 44100 Hz, 16-bit stereo, each to the end of its first pass. Spline is measured
// against openmpt123's 4-tap filter and xmp's spline, FIR against openmpt123's 8-tap filter (xmp has none).
// The time is the child process's CPU time (user and system), start-up, loading and writing included; the
// counter peak_rss_kib is its peak resident memory.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_common.h"
#include "tests/oracle/DebianFiles.h"

extern char** environ;

namespace {

struct TSong {
    std::string Name;
    std::string Path; // a copy in the work folder, where openmpt123 writes its WAV file beside it
};

std::filesystem::path WorkDir() {
    static const std::filesystem::path Dir = [] {
        std::filesystem::path D =
            std::filesystem::temp_directory_path() / ("plimbo_xmrender_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(D);
        return D;
    }();
    return Dir;
}

// Runs Args with its output sent nowhere; false when it did not exit with status 0.
bool RunProcess(const std::vector<std::string>& Args, double& CpuSeconds, long& PeakKiB) {
    std::vector<std::string> Copy = Args;
    std::vector<char*> Argv;
    for (std::string& A : Copy)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t Child = 0;
    const int Spawned = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0)
        return false;
    int Status = 0;
    rusage Usage{};
    if (wait4(Child, &Status, 0, &Usage) != Child)
        return false;
    CpuSeconds = double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                 double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
    PeakKiB = Usage.ru_maxrss;
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void BM_Process(benchmark::State& State, std::vector<std::string> Args) {
    long PeakKiB = 0;
    for (auto _ : State) {
        double Seconds = 0;
        if (!RunProcess(Args, Seconds, PeakKiB)) {
            State.SkipWithError("the process failed");
            return;
        }
        State.SetIterationTime(Seconds);
    }
    State.counters["peak_rss_kib"] = double(PeakKiB);
}

std::vector<TSong> Songs() {
    std::vector<std::string> Paths;
    for (const char* Name : {"one.xm", "eight.xm", "many.xm"})
        Paths.push_back(std::string(PLIMBO_SOURCE_DIR "/tests/oracle/modules/") + Name);
    Paths.push_back(std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm"));
    for (const char* Package : {"tecnoballz-data", "powermanga-data"})
        for (const std::string& Path : debian_files::PackageFiles(Package, Package[0] == 't' ? ".mod" : ".zik"))
            Paths.push_back(Path);
    std::vector<TSong> List;
    for (const std::string& Path : Paths) {
        const std::string Name = std::filesystem::path(Path).filename().string();
        const std::filesystem::path Copy = WorkDir() / Name;
        std::error_code Error;
        std::filesystem::copy_file(Path, Copy, std::filesystem::copy_options::overwrite_existing, Error);
        if (!Error)
            List.push_back({Name, Copy.string()});
    }
    return List;
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    static const std::vector<TSong> List = Songs();
    if (List.size() < 14) {
        std::fprintf(stderr, "modules missing (install tecnoballz-data and powermanga-data)\n");
        return 1;
    }
    const std::string OurWav = (WorkDir() / "ours.wav").string();
    const std::string XmpWav = (WorkDir() / "xmp.wav").string();
    for (const TSong& Song : List) {
        for (const auto& [Group, Method, Taps] :
             {std::tuple<const char*, const char*, const char*>{"Spline/", "spline", "4"}, {"FIR/", "fir", "8"}}) {
            const std::string Name = Group + Song.Name;
            benchmark::RegisterBenchmark(
                (Name + "/ours").c_str(), BM_Process,
                std::vector<std::string>{PLIMBO_XMRENDER, "-r", "44100", "-m", Method, Song.Path, OurWav})
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((Name + "/openmpt123").c_str(), BM_Process,
                                         std::vector<std::string>{"openmpt123", "--render", "--samplerate", "44100",
                                                                  "--no-float", "--filter", Taps, "--subsong", "0",
                                                                  "--force", "-q", Song.Path})
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(
            ("Spline/" + Song.Name + "/xmp").c_str(), BM_Process,
            std::vector<std::string>{"xmp", "-q", "-i", "spline", "-f", "44100", "-o", XmpWav, Song.Path})
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    bench_common::RatioReporter Reporter(true);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatios({"openmpt123"}, 1.0);
    Reporter.PrintRatios({"xmp"}, 1.0);
    benchmark::Shutdown();
    std::error_code Error;
    std::filesystem::remove_all(WorkDir(), Error);
    return 0;
}
