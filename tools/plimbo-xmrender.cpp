// Renders an XM or MOD module to a 16-bit PCM WAV file, streaming each block to the file as it is mixed.
// By default the song stops where it ends or first repeats (see tools/KelvoXMRenderSong.h); stderr says
// which. Exit status: 0 done, 1 the module cannot be read or is not a module, or the output cannot be
// written, 2 a usage error; a signal that ends it ends it as that signal would. A file (or the file a link
// names) is written under a temporary name in its folder and renamed into place at the end, so a failure or
// a signal leaves no partial file and keeps whatever file had that name before.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "tools/KelvoXMRenderSong.h"

namespace {

constexpr const char* Program = "plimbo-xmrender";
constexpr const char* Version = "1.0";

// SIGINT or SIGTERM once either has come: the render stops at the next block and tidies up before the tool
// ends as that signal would.
volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int Signal) {
    Interrupted = Signal;
}

// The temporary file while it exists, for the handler of the signals that end the tool at once.
char TemporaryPath[PATH_MAX + 1];
volatile std::sig_atomic_t HaveTemporary = 0;
struct sigaction PreviousActions[NSIG];

// Every signal that ends a process by default and can be caught.
sigset_t EndingSignals() {
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : {
             SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
             SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
             SIGSTKFLT,
#endif
#ifdef SIGPWR
             SIGPWR,
#endif
         })
        sigaddset(&Set, Signal);
    for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal)
        sigaddset(&Set, Signal);
    return Set;
}

// Ends the tool as Signal does when nothing catches it.
void EndAs(int Signal) {
    sigaction(Signal, &PreviousActions[Signal], nullptr);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    raise(Signal);
    _exit(128 + Signal);
}

void RemoveTemporaryAndEnd(int Signal) {
    if (HaveTemporary)
        unlink(TemporaryPath);
    EndAs(Signal);
}

// Catches every ending signal that is not ignored (as nohup ignores SIGHUP, or a caller SIGXFSZ to see
// writes past a size limit fail), so that none leaves the temporary file behind.
void CatchEndingSignals() {
    const sigset_t Set = EndingSignals();
    struct sigaction Action {};
    Action.sa_handler = RemoveTemporaryAndEnd;
    sigemptyset(&Action.sa_mask);
    for (int Signal = 1; Signal < NSIG; ++Signal)
        if (sigismember(&Set, Signal) == 1 && sigaction(Signal, nullptr, &PreviousActions[Signal]) == 0 &&
            PreviousActions[Signal].sa_handler != SIG_IGN)
            sigaction(Signal, &Action, nullptr);
}

// From here on SIGINT and SIGTERM only mark an interruption. Without SA_RESTART a write that waits on a slow
// reader gives up at once, so the tool ends at the next block however long the reader takes.
void InterruptBetweenBlocks() {
    struct sigaction Action {};
    Action.sa_handler = OnInterrupt;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : {SIGINT, SIGTERM})
        if (PreviousActions[Signal].sa_handler != SIG_IGN)
            sigaction(Signal, &Action, nullptr);
}

// Makes, renames or removes the temporary file with the ending signals held back, so that the handler's
// record of it is never out of step with the file system.
template <typename TStep> auto WithEndingSignalsHeld(TStep&& Step) {
    const sigset_t Set = EndingSignals();
    sigset_t Previous;
    sigprocmask(SIG_BLOCK, &Set, &Previous);
    const auto Result = Step();
    const int Saved = errno;
    sigprocmask(SIG_SETMASK, &Previous, nullptr);
    errno = Saved;
    return Result;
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

// Where the WAV data goes: standard output, a regular file written beside its final name and renamed into
// place, or anything else that exists under the name (a FIFO, a device, a descriptor's file), written through.
struct TOutput {
    std::string Name; // for messages
    std::FILE* Stream = nullptr;
    std::string Final;     // the regular file to be replaced or made (a link's target), or empty
    std::string Temporary; // the file written beside it
    bool Seekable = false;
};

bool SameFile(const struct stat& A, const struct stat& B) {
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

std::string DirectoryOf(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Follows the links from Path to the name the file would be opened under. False for a name to be written
// through as given: a link that /proc makes (a descriptor's file, behind /dev/stdout and /dev/fd/N), which
// stands for an open file rather than a name, or a chain that cannot be followed.
bool FollowLinks(std::string& Path) {
    for (int Hops = 0; Hops < 40; ++Hops) {
        struct stat Link;
        if (lstat(Path.c_str(), &Link) != 0 || !S_ISLNK(Link.st_mode))
            return true;
        struct statfs Folder;
        if (statfs(DirectoryOf(Path).c_str(), &Folder) != 0 || Folder.f_type == PROC_SUPER_MAGIC)
            return false;
        std::string Target(PATH_MAX, '\0');
        const ssize_t Length = readlink(Path.c_str(), Target.data(), Target.size());
        if (Length <= 0 || static_cast<size_t>(Length) >= Target.size())
            return false;
        Target.resize(static_cast<size_t>(Length));
        Path = Target[0] == '/' ? Target : DirectoryOf(Path) + "/" + Target;
    }
    return false;
}

// Makes the temporary file beside Out.Final: a short name whatever the final name's length, created
// exclusively, with the mode of the file it replaces or of a new file.
bool MakeTemporary(TOutput& Out, std::string& Error) {
    const std::string Folder = DirectoryOf(Out.Final);
    std::string Name = Folder + "/.xmrender-XXXXXX";
    if (Name.size() > PATH_MAX) {
        errno = ENAMETOOLONG;
    } else {
        const int Fd = WithEndingSignalsHeld([&] {
            const int Made = mkstemp(Name.data());
            if (Made >= 0) {
                std::memcpy(TemporaryPath, Name.c_str(), Name.size() + 1);
                HaveTemporary = 1;
            }
            return Made;
        });
        if (Fd >= 0) {
            Out.Temporary = Name;
            mode_t Mode;
            struct stat Existing;
            if (stat(Out.Final.c_str(), &Existing) == 0) {
                Mode = Existing.st_mode & 07777;
            } else {
                const mode_t Mask = umask(0);
                umask(Mask);
                Mode = 0666 & ~Mask;
            }
            fchmod(Fd, Mode);
            Out.Stream = fdopen(Fd, "wb");
            if (Out.Stream)
                return true;
            Error = std::strerror(errno);
            close(Fd);
            return false;
        }
    }
    // Replacing a file takes a new one beside it, so the folder must be writable even where the file is.
    Error = "cannot create a file in the directory '" + Folder + "': " + std::strerror(errno);
    return false;
}

// Opens the output named Path ('-' standard output); an empty Error means success, Usage marks a refusal.
TOutput OpenOutput(const std::string& Path, std::string& Error, bool& Usage) {
    TOutput Out;
    Usage = false;
    if (Path == "-") {
        Out.Name = "standard output";
        Out.Stream = stdout;
    } else {
        Out.Name = Path;
        // A link to a regular file stays a link: the file it names is replaced. Standard output's own file is
        // written through, as it would be under the name '-'.
        std::string Target = Path;
        struct stat Existing, Standard;
        const bool Replace =
            FollowLinks(Target) && (stat(Target.c_str(), &Existing) != 0
                                        ? errno == ENOENT
                                        : S_ISREG(Existing.st_mode) &&
                                              !(fstat(STDOUT_FILENO, &Standard) == 0 && SameFile(Existing, Standard)));
        if (!Replace) {
            Out.Stream = std::fopen(Path.c_str(), "wb");
            if (!Out.Stream)
                Error = std::strerror(errno);
        } else {
            Out.Final = Target;
            MakeTemporary(Out, Error);
        }
        if (!Out.Stream)
            return Out;
    }
    // A song writes megabytes; in blocks of the default buffer's size the system calls cost as much as a
    // fifth of the mixing. The buffer lives as long as the process: standard output is flushed at exit.
    static char Buffer[size_t{1} << 18];
    std::setvbuf(Out.Stream, Buffer, _IOFBF, sizeof Buffer);
    const int Fd = fileno(Out.Stream);
    if (isatty(Fd)) {
        Error = "WAV data is not written to a terminal; name an output file or redirect standard output";
        Usage = true;
        return Out;
    }
    // Appending writes land at the end whatever the position, so the header could not be completed there.
    const int Flags = fcntl(Fd, F_GETFL);
    Out.Seekable = lseek(Fd, 0, SEEK_CUR) >= 0 && Flags >= 0 && (Flags & O_APPEND) == 0;
    return Out;
}

// Closes the output; a file written beside its final name is renamed into place when Keep is set and
// removed otherwise. An empty result means success, else it says what failed.
std::string CloseOutput(TOutput& Out, bool Keep) {
    std::string Error;
    if (Out.Stream && Out.Stream != stdout && std::fclose(Out.Stream) != 0)
        Error = std::strerror(errno);
    Out.Stream = nullptr;
    if (!Out.Temporary.empty()) {
        WithEndingSignalsHeld([&] {
            const bool Done = Keep && Error.empty() && std::rename(Out.Temporary.c_str(), Out.Final.c_str()) == 0;
            if (Keep && Error.empty() && !Done)
                Error = "cannot rename into the directory '" + DirectoryOf(Out.Final) + "': " + std::strerror(errno);
            if (!Done)
                unlink(Out.Temporary.c_str());
            HaveTemporary = 0;
            return Done;
        });
        Out.Temporary.clear();
    }
    return Error;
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
    TOutput Out = OpenOutput(OutPath, Error, Usage);
    if (!Error.empty()) {
        CloseOutput(Out, false);
        if (Usage)
            return UsageError(Error);
        std::fprintf(stderr, "%s: %s: %s\n", Program, Out.Name.c_str(), Error.c_str());
        return 1;
    }
    InterruptBetweenBlocks();
    auto Fail = [&](const std::string& Why) {
        // A write that SIGINT or SIGTERM cut short fails too: the interruption is the cause to name.
        std::fprintf(stderr, "%s: %s: %s\n", Program, Out.Name.c_str(), Interrupted ? "interrupted" : Why.c_str());
        CloseOutput(Out, false);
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
    if (const std::string Closing = CloseOutput(Out, true); !Closing.empty()) {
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
