// Frames per second of the mixing routines, one channel over 1024-frame runs at a non-integer ratio, for
// each method on stereo output (the game's, panned) across mono and stereo samples, fixed gain or ramp, filter off
// or low-pass, plus the mono-output routines for mono samples. Each "ours" routine is measured beside the
// same work done by the generic one-frame reference (variant tested per frame, fields kept in memory), and
// the ratios are printed at the end.
//
// With KELVOXM_CALLGRIND set the program instead runs every measured routine for exactly 200 runs of 1024
// frames and exits, so that `valgrind --tool=callgrind` gives instructions per frame as a routine's
// inclusive count divided by 204800.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "tests/tracker/KelvoXMMixerReference.h"
#include "tracker/KelvoXM.h"

namespace {

using namespace KelvoXMMixerReference;

constexpr uint32_t RunFrames = 1024;
constexpr int32_t SampleFrames = 8192;

struct TBench {
    std::vector<int32_t> Block;
    TKelvoXMSample Sample;
    TKelvoXMChannel Channel{nullptr, 0, false, false};
    TKelvoXMCubicSpline Spline;
    TKelvoXMWindowedFIR FIR;
    std::vector<int32_t> Buffer = std::vector<int32_t>(2 * RunFrames);
    TFields Start{};

    explicit TBench(const TVariant& V) : Block(SampleFrames * 2 + 16) {
        std::mt19937 Rng(7);
        for (int32_t& X : Block)
            X = static_cast<int32_t>(Rng() % 65536) - 32768;
        Sample.Channels = V.StereoSample ? 2 : 1;
        Sample.Length = SampleFrames;
        Sample.Data = Block.data() + 8;
        Channel.Sample = &Sample;
        Start.Step = Start.Increment = static_cast<int64_t>(0.7371 * 4294967296.0);
        Start.Position = int64_t{100} << 32;
        Start.VolumeLeft = 3000, Start.VolumeRight = 2000;
        Start.RampVolumeLeft = 0, Start.RampVolumeRight = 1000 << 12;
        Start.RampDeltaLeft = 30000, Start.RampDeltaRight = -20000;
        Start.FilterA = 1200, Start.FilterB = 5000, Start.FilterC = -2200; // a resonant low-pass
    }
    ~TBench() {
        Channel.Sample = nullptr;
        Sample.Data = nullptr;
    }
    const void* Table(int Method) const {
        return Method == rmCubicSpline   ? static_cast<const void*>(Spline.Table)
               : Method == rmWindowedFIR ? static_cast<const void*>(FIR.Table)
                                         : nullptr;
    }
};

int Entry(const TVariant& V) {
    return V.StereoOut ? V.Method * 48 + V.StereoSample * 24 + V.Ramp * 12 + V.Filter * 4 + V.Panned * 2
                       : V.Method * 24 + V.StereoSample * 12 + V.Ramp * 6 + V.Filter * 2;
}

TKelvoXMMixer Routine(const TVariant& V) {
    return V.StereoOut ? StereoMixerTable[Entry(V)] : MonoMixerTable[Entry(V)];
}

void BM_Ours(benchmark::State& State, TVariant V) {
    TBench B(V);
    const TKelvoXMMixer Mixer = Routine(V);
    for (auto _ : State) {
        B.Start.To(B.Channel);
        PKelvoXMBuffer Out = B.Buffer.data();
        Mixer(Out, RunFrames, B.Channel, B.Table(V.Method));
        benchmark::DoNotOptimize(B.Buffer.data());
    }
    State.SetItemsProcessed(State.iterations() * RunFrames);
}

void BM_Generic(benchmark::State& State, TVariant V) {
    TBench B(V);
    for (auto _ : State) {
        TFields F = B.Start;
        RefMix(V, B.Buffer.data(), RunFrames, F, B.Sample.Data, &B.Spline.Table[0][0], &B.FIR.Table[0][0]);
        benchmark::DoNotOptimize(B.Buffer.data());
        benchmark::DoNotOptimize(F);
    }
    State.SetItemsProcessed(State.iterations() * RunFrames);
}

std::vector<std::pair<std::string, TVariant>> Measured() {
    static const char* const Methods[] = {"Nearest", "Linear", "Spline", "FIR"};
    std::vector<std::pair<std::string, TVariant>> List;
    for (int Method = 0; Method < 4; ++Method) {
        for (int StereoSample = 0; StereoSample < 2; ++StereoSample)
            for (int Ramp = 0; Ramp < 2; ++Ramp)
                for (int Filter = 0; Filter < 2; ++Filter)
                    List.push_back({std::string("StereoOut/") + Methods[Method] +
                                        (StereoSample ? "/StereoSample" : "/MonoSample") + (Ramp ? "/Ramp" : "/Fixed") +
                                        (Filter ? "/LowPass" : "/NoFilter") + "/Panned",
                                    TVariant{true, Method, StereoSample, Ramp, Filter, 1}});
        List.push_back({std::string("MonoOut/") + Methods[Method] + "/MonoSample/Fixed/NoFilter",
                        TVariant{false, Method, 0, 0, 0, 0}});
    }
    return List;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("KELVOXM_CALLGRIND")) {
        for (const auto& [Name, V] : Measured()) {
            TBench B(V);
            for (int Run = 0; Run < 200; ++Run) {
                B.Start.To(B.Channel);
                PKelvoXMBuffer Out = B.Buffer.data();
                Routine(V)(Out, RunFrames, B.Channel, B.Table(V.Method));
            }
        }
        return 0;
    }
    for (const auto& [Name, V] : Measured()) {
        benchmark::RegisterBenchmark((Name + "/ours").c_str(), BM_Ours, V);
        benchmark::RegisterBenchmark((Name + "/generic").c_str(), BM_Generic, V);
    }
    bench_common::Initialize(&argc, argv);
    bench_common::RatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatios({"generic"}, 1.0);
    return 0;
}
