// Renders an XM or MOD module to a 16-bit stereo WAV file, without song loop, until the song runs past its
// last order (or a time limit of at most an hour, 600 s by default, for songs that jump back and never end).
//
//   plimbo-xmrender [-m nearest|linear|spline|fir] [-r rate] [-t seconds] module.xm out.wav
//
// Prints the number of frames written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/KelvoXMRenderSong.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: plimbo-xmrender [-m nearest|linear|spline|fir] [-r rate] [-t seconds] module out.wav\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    TKelvoXMResamplingMethod Method = rmCubicSpline;
    uint32_t Rate = 44100;
    double Seconds = 600;
    std::vector<std::string> Files;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        if ((Arg == "-m" || Arg == "-r" || Arg == "-t") && I + 1 < argc) {
            const std::string Value = argv[++I];
            if (Arg == "-m") {
                static const char* const Names[] = {"nearest", "linear", "spline", "fir"};
                int Found = -1;
                for (int N = 0; N < 4; ++N)
                    if (Value == Names[N])
                        Found = N;
                if (Found < 0)
                    return Usage();
                Method = static_cast<TKelvoXMResamplingMethod>(Found);
            } else if (Arg == "-r") {
                Rate = static_cast<uint32_t>(std::strtoul(Value.c_str(), nullptr, 10));
            } else {
                Seconds = std::strtod(Value.c_str(), nullptr);
            }
        } else {
            Files.push_back(Arg);
        }
    }
    // An hour at most keeps the WAV file within its 32-bit sizes at every rate.
    if (Files.size() != 2 || Rate < 8000 || Rate > 192000 || !(Seconds > 0 && Seconds <= 3600))
        return Usage();

    TKelvoXM Player(Rate, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
    if (!Player.Module->LoadFromFile(Files[0])) {
        std::fprintf(stderr, "plimbo-xmrender: cannot load %s\n", Files[0].c_str());
        return 1;
    }
    Player.ResamplingMethod = Method;
    const std::vector<int16_t> Samples = RenderSongToEnd(Player, static_cast<int64_t>(Seconds * Rate));
    const int64_t Frames = static_cast<int64_t>(Samples.size() / 2);
    if (!WriteWav16Stereo(Files[1], Samples, Rate)) {
        std::fprintf(stderr, "plimbo-xmrender: cannot write %s\n", Files[1].c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(Frames));
    return 0;
}
