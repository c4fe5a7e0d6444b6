// Renders an XM or MOD module to a 16-bit PCM WAV file, streaming each block to the file as it is mixed.
// By default the song stops where it ends or first repeats (see tools/KelvoXMRenderSong.h); stderr says
// which. Exit status: 0 done, 1 the module cannot be read or is not a module, or the output cannot be
// written, 2 a usage error; a signal that ends it ends it as that signal would. The output is written as
// tools/ToolOutput.h tells, so a failure or a signal keeps whatever file had that name before.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/KelvoXMRenderSong.h"
#include "tools/ToolOutput.h"

namespace {

constexpr const char* Program = "plimbo-xmrender";
constexpr const char* Version = "1.0";

// SIGINT or SIGTERM once either has come: the render stops at the next block and tidies up before the tool
// ends as that signal would.
volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int Signal) {
    Interrupted = Signal;
}

void PrintHelp(std::FILE* To) {
    std::fprintf(To,
                 "usage: %s [OPTION]... MODULE OUT.wav\n"
                 "Renders an XM or MOD module to a 16-bit PCM WAV file; OUT.wav '-' writes to standard output.\n"
                 "The song stops where it ends, or where it first comes back to a row in the same state (pattern\n"
                 "loops included), from which it would play the same again for ever.\n"
                 "\n"
                 "  -r, --rate HZ          sample rate, 8000 to 192000 (default 44100)\n"
                 "  -m, --method NAME      resampling: nearest, linear, spline or fir (default spline)\n"
                 "      --mono             one channel, at the level of one stereo side\n"
                 "  -l, --loops N          play N more passes after the song first repeats or ends (default 0)\n"
                 "  -t, --max-seconds S    stop after S seconds of audio at the latest\n"
                 "  -h, --help             show this help and exit\n"
                 "  -V, --version          show the version and exit\n"
                 "Values follow their option as '-r 22050', '-r22050', '--rate 22050' or '--rate=22050'.\n"
                 "\n"
                 "An output that cannot seek (a pipe, a FIFO) gets a header carrying the length that a first walk\n"
                 "through the song's ticks gives; any other gets its header completed at the end. WAV data is\n"
                 "not written to a terminal.\n"
                 "A file is written under a temporary name in its directory and renamed at the end; a failure or\n"
                 "a signal keeps the file that was there.\n"
                 "Exit status: 0 on success, 1 when the module cannot be read or is not a module or the output\n"
                 "cannot be written, 2 on a usage error; a signal ends the tool as it ends any program.\n",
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
        if (Arg.rfind("--", 0) == 0) {
            if (Arg.find('=') != std::string::npos) {
                Value = Arg.substr(Arg.find('=') + 1);
                Arg = Arg.substr(0, Arg.find('='));
                HasValue = true;
            }
        } else if (Arg.size() > 2) {
            // A short option with its value attached: -r22050.
            Value = Arg.substr(2);
            Arg = Arg.substr(0, 2);
            HasValue = true;
        }
        if (Arg == "-h" || Arg == "--help" || Arg == "-V" || Arg == "--version" || Arg == "--mono") {
            if (HasValue)
                return UsageError("option '" + Arg + "' takes no value");
            if (Arg == "--mono") {
                Mono = true;
                continue;
            }
            if (Arg == "-h" || Arg == "--help")
                PrintHelp(stdout);
            else
                std::printf("%s %s\n", Program, Version);
            // Words that did not reach their reader are no success.
            if (std::fflush(stdout) != 0) {
                std::fprintf(stderr, "%s: standard output: %s\n", Program, std::strerror(errno));
                return 1;
            }
            return 0;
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

    // Writing over the module would lose it (a shell's '>' has already emptied it, but '>>' has not).
    struct stat InStat, OutStat;
    if (stat(ModulePath.c_str(), &InStat) == 0 && S_ISREG(InStat.st_mode) &&
        (OutPath == "-" ? fstat(STDOUT_FILENO, &OutStat) : stat(OutPath.c_str(), &OutStat)) == 0 &&
        SameFile(InStat, OutStat))
        return UsageError("the output " + (OutPath == "-" ? std::string("(standard output)") : "'" + OutPath + "'") +
                          " is the module '" + ModulePath + "' itself");

    std::string Error;
    const std::vector<uint8_t> Data = ReadModuleFile(ModulePath, Error);
    if (!Error.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", Program, ModulePath.c_str(), Error.c_str());
        return 1;
    }
    const int32_t Channels = Mono ? 1 : 2;
    auto Load = [&](TKelvoXM& Player) {
        return Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size()));
    };
    TKelvoXM Player(static_cast<uint32_t>(Rate), KelvoXMRenderSongBufferFrames, 1, !Mono, 0, 16, 0);
    if (!Load(Player)) {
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
    Options.MonoGain = Mono ? KelvoXMStereoLevelMonoGain(*Player.Module) : 0;

    // A reader that goes away ends the tool quietly, as it ends any command-line tool.
    std::signal(SIGPIPE, SIG_DFL);
    // Until the output is open every ending signal ends the tool at once (a FIFO's open that waits for its
    // reader included), removing the temporary file if it has been made.
    CatchEndingSignals();
    bool Usage = false;
    TToolOutputOptions Where;
    Where.TemporaryPrefix = ".xmrender-";
    Where.DashIsStandardOutput = true;
    Where.What = "WAV data";
    TToolOutput Out = OpenToolOutput(OutPath, Where, Error, Usage);
    if (!Error.empty()) {
        CloseToolOutput(Out, false);
        if (Usage)
            return UsageError(Error);
        std::fprintf(stderr, "%s: %s: %s\n", Program, Out.Name.c_str(), Error.c_str());
        return 1;
    }
    InterruptBetweenBlocks(OnInterrupt);
    auto Fail = [&](const std::string& Why) {
        // A write that SIGINT or SIGTERM cut short fails too: the interruption is the cause to name.
        std::fprintf(stderr, "%s: %s: %s\n", Program, Out.Name.c_str(), Interrupted ? "interrupted" : Why.c_str());
        CloseToolOutput(Out, false);
        if (Interrupted)
            EndAs(Interrupted);
        return 1;
    };

    // A walk through the song's ticks with the same stop rules gives the exact length up front: the header
    // of an output that cannot seek, and the total of the progress line. It runs on a player of its own, so
    // nothing it leaves behind reaches the render.
    const bool Progress = isatty(STDERR_FILENO) != 0;
    int64_t Expected = 0;
    if (!Out.Seekable || Progress) {
        TKelvoXM Counter(static_cast<uint32_t>(Rate), KelvoXMRenderSongBufferFrames, 1, !Mono, 0, 16, 0);
        Counter.ResamplingMethod = rmNearest;
        if (!Load(Counter))
            return Fail("the module cannot be loaded twice");
        TKelvoXMRenderSongOptions Count = Options;
        Count.CountOnly = true;
        Expected = RenderSong(Counter, Count, [](const int16_t*, int32_t) { return !Interrupted; }).Frames;
        if (Interrupted)
            return Fail("interrupted");
    }

    TKelvoXMWavStream Wav;
    if (!Wav.Start(Out.Stream, static_cast<uint32_t>(Rate), Channels, Out.Seekable ? 0 : Expected))
        return Fail(std::strerror(errno));
    int64_t NextReport = 0;
    const TKelvoXMRenderSongResult Result = RenderSong(Player, Options, [&](const int16_t* Values, int32_t Frames) {
        // An output that cannot seek never gets more than its header announced.
        if (!Out.Seekable)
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
    // The walk and the render step the same ticks; should they ever part, an output that cannot seek still
    // gets exactly the length its header announced.
    if (!Out.Seekable && Wav.Written() < Expected && !Wav.WriteSilence(Expected - Wav.Written()))
        return Fail(std::strerror(errno));
    if (!Wav.Finish(Out.Seekable, static_cast<uint32_t>(Rate)))
        return Fail(std::strerror(errno));
    if (const std::string Closing = CloseToolOutput(Out, true); !Closing.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", Program, Out.Name.c_str(), Closing.c_str());
        return 1;
    }

    const std::string Length = Seconds(Wav.Written(), static_cast<uint32_t>(Rate));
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
    case TKelvoXMSongStop::Unbounded:
        std::fprintf(stderr,
                     "%s: the song neither ends nor repeats within the states that are recorded: stopped after "
                     "%s\n",
                     Program, Length.c_str());
        break;
    default:
        std::fprintf(stderr, "%s: stopped at the length limit: %s\n", Program, Length.c_str());
        break;
    }
    return 0;
}
