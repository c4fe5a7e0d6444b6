// Cost of one TKelvoSoundSystem::Mix with the game's 21 voices (seven effects, three voices each), with and
// without the title music, at 44100 Hz stereo 16-bit with 1024-frame buffers; one buffer lasts 23.2 ms of audio.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/KelvoSoundSystem.h"

namespace {

const char* const GameSoundFiles[7] = {"playerhit",  "playerjump", "playerspringjump", "playerstarcollect",
                                       "playerfire", "playerdie",  "firemonster"};

std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(std::string(PLIMBO_SOURCE_DIR "/assets/") + Path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadAsset(const std::string& Name) {
    return ReadFile("sounds/" + Name + ".wav");
}

// Every voice of every game sound playing, each sample looped over its whole length so the voices never
// run out; rates differ so that most voices interpolate. With Music, the title music plays beneath them as
// in the game (cubic spline, song loop on, half volume).
void MixGameVoices(benchmark::State& State, bool Music) {
    TKelvoSoundSystem System(44100, 2, 16, 1024);
    System.SetSampleVolume(4.0f);
    System.SetMusicVolume(0.5f);
    if (Music) {
        auto Image = ReadFile("music/titlescreen.xm");
        if (!System.LoadTrack(0, Image.data(), static_cast<int32_t>(Image.size()), true, 2) || !System.PlayTrack(0)) {
            State.SkipWithError("the title music is missing");
            return;
        }
    }
    int Loaded = 0;
    for (int I = 0; I < 7; ++I) {
        auto Image = ReadAsset(GameSoundFiles[I]);
        uint8_t Slot = static_cast<uint8_t>(10 * (I + 1));
        if (Image.empty() || !System.LoadSample(Slot, Image.data(), static_cast<int32_t>(Image.size()), 3))
            continue;
        ++Loaded;
        TKSSSample& Sample = *System.Samples[Slot];
        Sample.Loop = {KSSLoopForward, 0, Sample.Length};
        System.PlaySample(Slot, 1.0f, 0.5f, 1.0f);
        System.PlaySample(Slot, 0.8f, -0.3f, 0.77f);
        System.PlaySample(Slot, 0.6f, 0.9f, 1.31f);
    }
    if (Loaded != 7) {
        State.SkipWithError("the game's sound assets are missing");
        return;
    }
    for (auto _ : State) {
        System.Mix();
        benchmark::DoNotOptimize(System.OutputBuffer[0]);
    }
    State.counters["voices"] = 21;
    State.counters["tracks"] = Music ? 1 : 0;
    State.counters["us_per_buffer"] = benchmark::Counter(static_cast<double>(State.iterations()) * 1e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.counters["budget_us"] = 1024.0 / 44100.0 * 1e6;
    State.SetItemsProcessed(State.iterations() * 1024);
}
void BM_MixGameVoices(benchmark::State& State) {
    MixGameVoices(State, false);
}
BENCHMARK(BM_MixGameVoices)->Unit(benchmark::kMicrosecond);

void BM_MixMusicAndGameVoices(benchmark::State& State) {
    MixGameVoices(State, true);
}
BENCHMARK(BM_MixMusicAndGameVoices)->Unit(benchmark::kMicrosecond);

// The same mix with all voices silent, for the fixed cost of clearing, gain control and conversion.
void BM_MixSilence(benchmark::State& State) {
    TKelvoSoundSystem System(44100, 2, 16, 1024);
    for (auto _ : State) {
        System.Mix();
        benchmark::DoNotOptimize(System.OutputBuffer[0]);
    }
    State.SetItemsProcessed(State.iterations() * 1024);
}
BENCHMARK(BM_MixSilence)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
