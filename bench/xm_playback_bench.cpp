// Whole-song render speed of the player beside libopenmpt and libxmp in the same run, on the generated 1-,
// 8- and 32-channel songs, the game's title music and Debian's game modules: every player renders the same
// number of frames (the song, at most 60 s, looping where a song ends sooner) at 44100 Hz, stereo, 16 bits.
// Ours with cubic spline is measured against libopenmpt's 4-tap and libxmp's spline interpolation, ours
// with the windowed FIR against libopenmpt's 8-tap filter. Counters give seconds of audio per CPU second.
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "tests/oracle/DebianFiles.h"
#include "tools/KelvoXMRenderSong.h"

namespace {

using bench_common::Bytes;
// Output frames per second, shared by every player and by the frame count in LoadSongs.
constexpr int32_t Rate = 44100;
// Frames per render call. Each block holds Chunk × 2 interleaved 16-bit samples.
constexpr int32_t Chunk = 1024;

// Frames is computed once in LoadSongs. Every player renders that many frames of this song.
struct TSong {
    std::string Name;
    Bytes Data;
    int64_t Frames = 0;
};

// kIsIterationInvariantRate multiplies the value by the iteration count and divides by the
// measured time. A 60 s song rendered in 0.5 s per iteration reports 120.
void SetAudioRate(benchmark::State& State, int64_t Frames) {
    State.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(Frames) / Rate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ours(benchmark::State& State, const TSong* Song, TKelvoXMResamplingMethod Method) {
    // The player is built and loaded once, outside the loop, so only rendering is timed.
    TKelvoXM Player(Rate, Chunk, 1, true, 0, 16, 0);
    if (!Player.Module->LoadModule(Song->Data.data(), static_cast<uint32_t>(Song->Data.size()))) {
        State.SkipWithError("not loaded");
        return;
    }
    Player.ResamplingMethod = Method;
    std::vector<int16_t> Block(Chunk * 2);
    for (auto _ : State) {
        // Restarts the song at each iteration.
        Player.Play();
        // Renders whole blocks until Frames is reached, so up to Chunk − 1 extra frames are
        // produced. At 2,646,000 frames that is 2,584 blocks, or 2,646,016 frames; the other
        // players loop the same way.
        for (int64_t Done = 0; Done < Song->Frames; Done += Chunk)
            Player.RenderBlock(Block.data());
        benchmark::DoNotOptimize(Block.data());
    }
    SetAudioRate(State, Song->Frames);
}

void BM_OpenMpt(benchmark::State& State, const TSong* Song, int32_t Taps) {
    openmpt_module* Module = openmpt_module_create_from_memory2(Song->Data.data(), Song->Data.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!Module) {
        State.SkipWithError("not loaded");
        return;
    }
    // The tap count depends on the group: 4 for the spline comparison, 8 for FIR.
    openmpt_module_set_render_param(Module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, Taps);
    // A repeat count of −1 makes libopenmpt loop the song without end, so reads past the song's
    // end keep producing audio.
    openmpt_module_set_repeat_count(Module, -1);
    std::vector<int16_t> Block(Chunk * 2);
    for (auto _ : State) {
        // Seeks back to the start, so each iteration renders the same span.
        openmpt_module_set_position_seconds(Module, 0.0);
        for (int64_t Done = 0; Done < Song->Frames; Done += Chunk)
            openmpt_module_read_interleaved_stereo(Module, Rate, Chunk, Block.data());
        benchmark::DoNotOptimize(Block.data());
    }
    openmpt_module_destroy(Module);
    SetAudioRate(State, Song->Frames);
}

void BM_Xmp(benchmark::State& State, const TSong* Song) {
    xmp_context Context = xmp_create_context();
    if (xmp_load_module_from_memory(Context, const_cast<uint8_t*>(Song->Data.data()), long(Song->Data.size())) != 0) {
        xmp_free_context(Context);
        State.SkipWithError("not loaded");
        return;
    }
    std::vector<int16_t> Block(Chunk * 2);
    for (auto _ : State) {
        // Each iteration starts a fresh player and sets spline interpolation on it.
        xmp_start_player(Context, Rate, 0);
        xmp_set_player(Context, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
        for (int64_t Done = 0; Done < Song->Frames; Done += Chunk)
            xmp_play_buffer(Context, Block.data(), Chunk * 4, 0);
        xmp_end_player(Context);
        benchmark::DoNotOptimize(Block.data());
    }
    xmp_release_module(Context);
    xmp_free_context(Context);
    SetAudioRate(State, Song->Frames);
}

std::vector<TSong> LoadSongs() {
    std::vector<std::string> Paths;
    for (const char* Name : {"one.xm", "eight.xm", "many.xm"})
        Paths.push_back(std::string(PLIMBO_SOURCE_DIR "/tests/oracle/modules/") + Name);
    Paths.push_back(std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm"));
    for (const std::string& Path : debian_files::PackageFiles("tecnoballz-data", ".mod"))
        Paths.push_back(Path);
    for (const std::string& Path : debian_files::PackageFiles("powermanga-data", ".zik"))
        Paths.push_back(Path);
    std::vector<TSong> Songs;
    for (const std::string& Path : Paths) {
        // Name is the text after the last '/'. With no slash, rfind's npos + 1 wraps to 0 and the
        // whole path is kept.
        TSong Song{Path.substr(Path.rfind('/') + 1), bench_common::ReadFile(Path), 0};
        TKelvoXM Player(Rate, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
        // Empty files and files our loader rejects are dropped, so every player works on files
        // ours loads.
        if (Song.Data.empty() || !Player.Module->LoadModule(Song.Data.data(), uint32_t(Song.Data.size())))
            continue;
        // Renders once, capped at 60 s (2,646,000 frames), to count the song's length. The result
        // holds two samples per stereo frame, hence the halving.
        Song.Frames = int64_t(RenderSongToEnd(Player, int64_t{Rate} * 60).size() / 2);
        Songs.push_back(std::move(Song));
    }
    return Songs;
}

} // namespace

int main(int argc, char** argv) {
    bench_common::Initialize(&argc, argv);
    // Static, so the song pointers given to the benchmarks stay valid.
    static const std::vector<TSong> Songs = LoadSongs();
    for (const TSong& Song : Songs) {
        // Each song gets a spline group (ours, libopenmpt 4-tap, libxmp) and a FIR group (ours,
        // libopenmpt 8-tap).
        const std::string Spline = "Spline/" + Song.Name;
        benchmark::RegisterBenchmark((Spline + "/ours").c_str(), BM_Ours, &Song, rmCubicSpline)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((Spline + "/openmpt4").c_str(), BM_OpenMpt, &Song, 4)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((Spline + "/xmp").c_str(), BM_Xmp, &Song)->Unit(benchmark::kMillisecond);
        const std::string FIR = "FIR/" + Song.Name;
        benchmark::RegisterBenchmark((FIR + "/ours").c_str(), BM_Ours, &Song, rmWindowedFIR)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((FIR + "/openmpt8").c_str(), BM_OpenMpt, &Song, 8)->Unit(benchmark::kMillisecond);
    }
    bench_common::RatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // Prints ours against each of the three named comparisons.
    Reporter.PrintRatios({"openmpt4", "xmp", "openmpt8"}, 1.0);
    benchmark::Shutdown();
    return 0;
}
