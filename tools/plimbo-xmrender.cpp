// Renders an XM or MOD module to a 16-bit PCM WAV file, streaming each block to the file as it is mixed.
// By default the song stops where it ends or first comes back to a row it has played (see
// tools/KelvoXMRenderSong.h); stderr says which. Exit status: 0 done, 1 the module cannot be read or is
// not a module, or the output cannot be written (a partial output file is removed), 2 a usage error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/KelvoXMRenderSong.h"

namespace {

constexpr const char* Program = "plimbo-xmrender";
constexpr const char* Version = "1.0";

volatile std::sig_atomic_t Interrupted = 0;

void OnSignal(int) {
    Interrupted = 1;
}

void PrintHelp(std::FILE* To) {
    std::fprintf(To,
                 "usage: %s [OPTION]... MODULE OUT.wav\n"
                 "Renders an XM or MOD module to a 16-bit PCM WAV file; OUT.wav '-' writes to standard output.\n"
                 "The song stops where it ends or first comes back to a row it has already played.\n"
                 "\n"
                 "  -r, --rate HZ          sample rate, 8000 to 192000 (default 44100)\n"
                 "  -m, --method NAME      resampling: nearest, linear, spline or fir (default spline)\n"
                 "      --mono             one channel instead of stereo\n"
                 "  -l, --loops N          play N more passes after the song first repeats or ends (default 0)\n"
                 "  -t, --max-seconds S    stop after S seconds of audio at the latest\n"
                 "  -h, --help             show this help and exit\n"
                 "  -V, --version          show the version and exit\n"
                 "\n"
                 "On standard output the WAV header cannot be patched afterwards: it carries the length that a\n"
                 "walk through the song's ticks gives before rendering.\n"
                 "Exit status: 0 on success, 1 when the module cannot be read or is not a module or the output\n"
                 "cannot be written, 2 on a usage error.\n",
                 Program);
}

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Program, Message.c_str(), Program);
    return 2;
}

bool ParseWhole(const std::string& Text, long long Low, long long High, long long& Value) {
    if (Text.empty())
        return false;
    char* End = nullptr;
    errno = 0;
    Value = std::strtoll(Text.c_str(), &End, 10);
    return errno == 0 && *End == 0 && Value >= Low && Value <= High;
}

// Reads the whole file; an empty string in Error means success.
std::vector<uint8_t> ReadModuleFile(const std::string& Path, std::string& Error) {
    std::vector<uint8_t> Data;
    std::FILE* In = std::fopen(Path.c_str(), "rb");
    if (!In) {
        Error = std::strerror(errno);
        return Data;
    }
    uint8_t Buffer[65536];
    for (;;) {
        const size_t N = std::fread(Buffer, 1, sizeof Buffer, In);
        Data.insert(Data.end(), Buffer, Buffer + N);
        if (Data.size() > 0xFFFFFFFFu) {
            Error = "file too large to be a module";
            break;
        }
        if (N < sizeof Buffer) {
            if (std::ferror(In))
                Error = std::strerror(errno);
            break;
        }
    }
    std::fclose(In);
    if (!Error.empty())
        Data.clear();
    return Data;
}

std::string Seconds(int64_t Frames, uint32_t Rate) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.3f s", static_cast<double>(Frames) / Rate);
    return Text;
}

} // namespace

int main(int argc, char** argv) {
    TKelvoXMResamplingMethod Method = rmCubicSpline;
    long long Rate = 44100, Loops = 0;
    double MaxSeconds = 0;
    bool Mono = false;
    std::vector<std::string> Operands;
    for (int I = 1; I < argc; ++I) {
        std::string Arg = argv[I];
        if (Arg == "--") {
            for (++I; I < argc; ++I)
                Operands.push_back(argv[I]);
            break;
        }
        if (Arg.size() < 2 || Arg[0] != '-') {
            Operands.push_back(Arg);
            continue;
        }
        std::string Value;
        bool HasValue = false;
        if (Arg.rfind("--", 0) == 0 && Arg.find('=') != std::string::npos) {
            Value = Arg.substr(Arg.find('=') + 1);
            Arg = Arg.substr(0, Arg.find('='));
            HasValue = true;
        }
        if (Arg == "-h" || Arg == "--help") {
            PrintHelp(stdout);
            return 0;
        }
        if (Arg == "-V" || Arg == "--version") {
            std::printf("%s %s\n", Program, Version);
            return 0;
        }
        if (Arg == "--mono") {
            if (HasValue)
                return UsageError("option '--mono' takes no value");
            Mono = true;
            continue;
        }
        const bool Known = Arg == "-r" || Arg == "--rate" || Arg == "-m" || Arg == "--method" || Arg == "-l" ||
                           Arg == "--loops" || Arg == "-t" || Arg == "--max-seconds";
        if (!Known)
            return UsageError("unknown option '" + Arg + "'");
        if (!HasValue) {
            if (I + 1 >= argc)
                return UsageError("option '" + Arg + "' needs a value");
            Value = argv[++I];
        }
        if (Arg == "-r" || Arg == "--rate") {
            if (!ParseWhole(Value, 8000, 192000, Rate))
                return UsageError("the rate must be a whole number of Hz from 8000 to 192000, not '" + Value + "'");
        } else if (Arg == "-m" || Arg == "--method") {
            static const char* const Names[] = {"nearest", "linear", "spline", "fir"};
            int Found = -1;
            for (int N = 0; N < 4; ++N)
                if (Value == Names[N])
                    Found = N;
            if (Found < 0)
                return UsageError("unknown method '" + Value + "' (nearest, linear, spline or fir)");
            Method = static_cast<TKelvoXMResamplingMethod>(Found);
        } else if (Arg == "-l" || Arg == "--loops") {
            if (!ParseWhole(Value, 0, 1000000, Loops))
                return UsageError("the loop count must be a whole number from 0, not '" + Value + "'");
        } else {
            char* End = nullptr;
            MaxSeconds = std::strtod(Value.c_str(), &End);
            if (Value.empty() || *End != 0 || !(MaxSeconds > 0 && MaxSeconds < 1e9))
                return UsageError("the time limit must be a positive number of seconds, not '" + Value + "'");
        }
    }
    if (Operands.size() != 2)
        return UsageError(Operands.size() < 2 ? "a module and an output file are needed" : "too many operands");
    const std::string& ModulePath = Operands[0];
    const std::string& OutPath = Operands[1];
    const bool ToStdout = OutPath == "-";

    std::string Error;
    const std::vector<uint8_t> Data = ReadModuleFile(ModulePath, Error);
    if (!Error.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", Program, ModulePath.c_str(), Error.c_str());
        return 1;
    }
    const int32_t Channels = Mono ? 1 : 2;
    TKelvoXM Player(static_cast<uint32_t>(Rate), KelvoXMRenderSongBufferFrames, 1, !Mono, 0, 16, 0);
    if (!Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size()))) {
        std::fprintf(stderr, "%s: %s: not an XM or MOD module (or a damaged one)\n", Program, ModulePath.c_str());
        return 1;
    }
    Player.ResamplingMethod = Method;

    int64_t MaxFrames = KelvoXMWavMaxFrames(Channels);
    if (MaxSeconds > 0)
        MaxFrames = std::min<int64_t>(MaxFrames, static_cast<int64_t>(MaxSeconds * static_cast<double>(Rate)));
    TKelvoXMRenderSongOptions Options;
    Options.Loops = static_cast<int32_t>(Loops);
    Options.MaxFrames = MaxFrames;
    // A walk through the song's ticks with the same stop rules gives the exact length up front: the header
    // on a pipe, which cannot be patched, and the total of the progress line. A file needs neither.
    const bool Progress = isatty(STDERR_FILENO) != 0;
    int64_t Expected = 0;
    if (ToStdout || Progress) {
        Options.CountOnly = true;
        Expected = RenderSong(Player, Options, [](const int16_t*, int32_t) { return true; }).Frames;
        Options.CountOnly = false;
    }

    // Only a regular file (or a new one) is removed after a failure; a device or a pipe named as the output
    // is left alone.
    struct stat Existing;
    const bool Removable = !ToStdout && (stat(OutPath.c_str(), &Existing) != 0 || S_ISREG(Existing.st_mode));
    std::FILE* Out = ToStdout ? stdout : std::fopen(OutPath.c_str(), "wb");
    if (!Out) {
        std::fprintf(stderr, "%s: %s: %s\n", Program, OutPath.c_str(), std::strerror(errno));
        return 1;
    }
    auto Fail = [&](const std::string& Why) {
        std::fprintf(stderr, "%s: %s: %s\n", Program, ToStdout ? "standard output" : OutPath.c_str(), Why.c_str());
        if (!ToStdout) {
            std::fclose(Out);
            if (Removable)
                std::remove(OutPath.c_str());
        }
        return 1;
    };
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    TKelvoXMWavStream Wav;
    if (!Wav.Start(Out, static_cast<uint32_t>(Rate), Channels, ToStdout ? Expected : 0))
        return Fail(std::strerror(errno));
    int64_t NextReport = 0;
    const TKelvoXMRenderSongResult Result = RenderSong(Player, Options, [&](const int16_t* Values, int32_t Frames) {
        // A pipe never gets more than its header announced.
        if (ToStdout)
            Frames = static_cast<int32_t>(std::min<int64_t>(Frames, Expected - Wav.Written()));
        if (Interrupted || !Wav.Write(Values, Frames))
            return false;
        if (Progress && Wav.Written() >= NextReport) {
            std::fprintf(stderr, "\r%s: %.1f s of %.1f s ", Program, static_cast<double>(Wav.Written()) / Rate,
                         static_cast<double>(Expected) / Rate);
            NextReport = Wav.Written() + Rate / 4;
        }
        return true;
    });
    if (Progress)
        std::fprintf(stderr, "\r%60s\r", "");
    if (Interrupted)
        return Fail("interrupted");
    if (Result.Stop == TKelvoXMSongStop::Failed)
        return Fail(std::strerror(errno));
    // The walk and the render step the same ticks; should they ever part, a pipe still gets exactly the
    // length its header announced.
    if (ToStdout && Wav.Written() < Expected && !Wav.WriteSilence(Expected - Wav.Written()))
        return Fail(std::strerror(errno));
    if (!Wav.Finish(!ToStdout, static_cast<uint32_t>(Rate)))
        return Fail(std::strerror(errno));
    if (!ToStdout && std::fclose(Out) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", Program, OutPath.c_str(), std::strerror(errno));
        if (Removable)
            std::remove(OutPath.c_str());
        return 1;
    }

    const std::string Length = Seconds(Result.Frames, static_cast<uint32_t>(Rate));
    const std::string Passes =
        Loops > 0 ? " after " + std::to_string(Loops) + (Loops == 1 ? " more pass" : " more passes") : "";
    switch (Result.Stop) {
    case TKelvoXMSongStop::Ended:
        std::fprintf(stderr, "%s: the song ends%s: %s\n", Program, Passes.c_str(), Length.c_str());
        break;
    case TKelvoXMSongStop::Repeated:
        std::fprintf(stderr, "%s: the song repeats from order %d, row %d%s: stopped after %s\n", Program, Result.Order,
                     Result.Row, Passes.c_str(), Length.c_str());
        break;
    default:
        std::fprintf(stderr, "%s: stopped at the length limit: %s\n", Program, Length.c_str());
        break;
    }
    return 0;
}
