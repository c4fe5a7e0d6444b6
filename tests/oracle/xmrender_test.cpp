// The module renderer as a person runs it: where songs stop against openmpt123's durations and playback
// to the song's end, the WAV files it streams read back by libsndfile, the same bytes to files, pipes, FIFOs
// and with a terminal watching, memory that does not grow with the song, and its errors and exit statuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/oracle/DebianFiles.h"
#include "tests/support/ChildSignals.h"
#include "tests/support/ToolRun.h"
#include "tools/KelvoXMRenderSong.h"
#include "tracker/KelvoXM.h"

namespace {

struct TRun {
    int Status = -1; // exit status, or -1 when the tool did not exit normally
    int Signal = 0;  // the signal that ended it, if one did
    std::string Out;
    std::string Err;
    std::string Fifo; // what was read from the FIFO
    long PeakKiB = 0;
};

std::string Slurp(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A file name in the temporary folder that belongs to this process.
std::string TempName(const std::string& Name) {
    return testing::TempDir() + "xmrender_" + std::to_string(getpid()) + "_" + Name;
}

// What an appended standard output holds before the tool writes.
const std::string EarlierBytes = "written before";

// Where the tool's standard output and error go; by default to files. A pipe or a terminal is read while
// the tool runs, a pipe only up to PipeBytes (then closed, as a reader that goes away does). Appended is a
// file holding EarlierBytes, opened for appending as a shell's '>>' opens it.
struct TStdio {
    enum TKind { File, Pipe, Terminal, Appended };
    TKind Out = File;
    TKind Err = File;
    size_t PipeBytes = SIZE_MAX;
    std::string Fifo;                  // a FIFO made and read while the tool runs
    std::string OutFile;               // standard output opened on this file as a shell's '>' opens it, if set
    rlim_t FileLimit = 0;              // bytes, 0 for none: writes past it fail
    uid_t User = 0;                    // a user to run the tool as (when this process may), 0 for this process's
    std::function<void(pid_t)> During; // called with the tool's process while it runs
};

// Reads Fd to its end (a terminal's end shows as an error once the tool has gone) or up to Limit bytes.
void ReadAll(int Fd, std::string& Into, size_t Limit = SIZE_MAX) {
    char Buffer[65536];
    while (Into.size() < Limit) {
        const ssize_t N = read(Fd, Buffer, std::min(sizeof Buffer, Limit - Into.size()));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Into.append(Buffer, static_cast<size_t>(N));
    }
}

// Opens a pseudo-terminal; Master is read by this process, the returned name opened by the tool.
std::string OpenTerminal(int& Master) {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0)
        return {};
    return ptsname(Master);
}

// Runs the tool with Args.
TRun RunTool(const std::vector<std::string>& Args, const TStdio& Io = {}) {
    static int Serial = 0;
    const std::string Base = TempName("run" + std::to_string(Serial++));
    const std::string OutPath = Base + ".out", ErrPath = Base + ".err";
    std::vector<std::string> All = {PLIMBO_XMRENDER};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& A : All)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    TRun Run;
    int OutPipe[2] = {-1, -1}, OutTerminal = -1, ErrTerminal = -1;
    std::string OutTerminalName, ErrTerminalName;
    if (Io.Out == TStdio::Pipe && pipe(OutPipe) != 0)
        return Run;
    if (Io.Out == TStdio::Terminal && (OutTerminalName = OpenTerminal(OutTerminal)).empty())
        return Run;
    if (Io.Err == TStdio::Terminal && (ErrTerminalName = OpenTerminal(ErrTerminal)).empty())
        return Run;
    if (!Io.Fifo.empty() && mkfifo(Io.Fifo.c_str(), 0600) != 0)
        return Run;
    if (Io.Out == TStdio::Appended)
        std::ofstream(OutPath, std::ios::binary) << EarlierBytes;
    // The child must not write out what this process still holds in its buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t Child = fork();
    if (Child == 0) {
        setpgid(0, 0);
        // The tool keeps ignored signals ignored, as it should; the tests send it theirs with default actions.
        RestoreDefaultSignals();
        if (Io.Out == TStdio::Pipe) {
            dup2(OutPipe[1], STDOUT_FILENO);
            close(OutPipe[0]);
            close(OutPipe[1]);
        } else if (Io.Out == TStdio::Terminal) {
            dup2(open(OutTerminalName.c_str(), O_RDWR | O_NOCTTY), STDOUT_FILENO);
        } else if (Io.Out == TStdio::Appended) {
            dup2(open(OutPath.c_str(), O_WRONLY | O_APPEND), STDOUT_FILENO);
        } else {
            std::freopen(Io.OutFile.empty() ? OutPath.c_str() : Io.OutFile.c_str(), "wb", stdout);
        }
        if (Io.Err == TStdio::Terminal)
            dup2(open(ErrTerminalName.c_str(), O_RDWR | O_NOCTTY), STDERR_FILENO);
        else
            std::freopen(ErrPath.c_str(), "wb", stderr);
        if (Io.FileLimit > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit Limit{Io.FileLimit, Io.FileLimit};
            setrlimit(RLIMIT_FSIZE, &Limit);
        }
        // Signals that dump core must not leave cores of the tool behind.
        const rlimit NoCore{0, 0};
        setrlimit(RLIMIT_CORE, &NoCore);
        if (Io.User != 0 && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(Io.User) != 0 || setuid(Io.User) != 0))
            _exit(126);
        execv(Argv[0], Argv.data());
        _exit(127);
    }
    std::vector<std::thread> Readers;
    if (Io.Out == TStdio::Pipe) {
        close(OutPipe[1]);
        Readers.emplace_back([&] {
            ReadAll(OutPipe[0], Run.Out, Io.PipeBytes);
            close(OutPipe[0]);
        });
    }
    if (Io.Out == TStdio::Terminal)
        Readers.emplace_back([&] { ReadAll(OutTerminal, Run.Out); });
    if (Io.Err == TStdio::Terminal)
        Readers.emplace_back([&] { ReadAll(ErrTerminal, Run.Err); });
    std::atomic<bool> Gone{false};
    if (!Io.Fifo.empty())
        Readers.emplace_back([&] {
            // A blocking open would wait for the tool to open its end, which a tool that fails first never
            // does: the read end is opened at once and polled until a writer has come and gone.
            const int Fd = open(Io.Fifo.c_str(), O_RDONLY | O_NONBLOCK);
            char Buffer[65536];
            for (bool Written = false;;) {
                const ssize_t N = read(Fd, Buffer, sizeof Buffer);
                if (N > 0) {
                    Run.Fifo.append(Buffer, static_cast<size_t>(N));
                    Written = true;
                } else if (N == 0 && (Written || Gone)) {
                    break;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            close(Fd);
        });
    if (Io.During)
        Io.During(Child);
    rusage Usage{};
    std::string Unread, Command = "plimbo-xmrender";
    for (const std::string& Arg : Args)
        Command += " " + Arg;
    const int Status = Child > 0 ? ReapWithinBound(Child, -1, Unread, Command, ToolBoundSeconds, &Usage) : -1;
    const bool Waited = Status >= 0;
    Gone = true;
    // A terminal's reader ends once nothing holds its other side open.
    for (std::thread& Reader : Readers)
        Reader.join();
    for (int Fd : {OutTerminal, ErrTerminal})
        if (Fd >= 0)
            close(Fd);
    if (Waited && WIFEXITED(Status))
        Run.Status = WEXITSTATUS(Status);
    if (Waited && WIFSIGNALED(Status))
        Run.Signal = WTERMSIG(Status);
    Run.PeakKiB = Usage.ru_maxrss;
    if (Io.Out == TStdio::File || Io.Out == TStdio::Appended)
        Run.Out = Slurp(OutPath);
    if (Io.Err == TStdio::File)
        Run.Err = Slurp(ErrPath);
    std::remove(OutPath.c_str());
    std::remove(ErrPath.c_str());
    if (!Io.Fifo.empty())
        std::remove(Io.Fifo.c_str());
    return Run;
}

TRun RunTool(const std::vector<std::string>& Args, rlim_t FileLimit) {
    TStdio Io;
    Io.FileLimit = FileLimit;
    return RunTool(Args, Io);
}

bool Exists(const std::string& Path) {
    struct stat S;
    return stat(Path.c_str(), &S) == 0;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Polls Condition until it holds (true) or Seconds have passed (false).
bool WaitFor(const std::function<bool()>& Condition, double Seconds) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once the child Pid has ended; it is left for its parent to reap.
bool Ended(pid_t Pid) {
    siginfo_t Info{};
    return waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == Pid;
}

// True when the process Pid has the file at Path open.
bool HoldsOpen(pid_t Pid, const std::string& Path) {
    const std::string Wanted = std::filesystem::weakly_canonical(Path).string();
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error)) {
        std::error_code LinkError;
        if (std::filesystem::read_symlink(Entry.path(), LinkError).string() == Wanted)
            return true;
    }
    return false;
}

// Frames, rate and channels of a WAV file as libsndfile reads it; frames -1 when it cannot.
struct TWavInfo {
    int64_t Frames = -1;
    int32_t Rate = 0;
    int32_t Channels = 0;
};

TWavInfo ReadWav(const std::string& Path) {
    SF_INFO Info{};
    SNDFILE* File = sf_open(Path.c_str(), SFM_READ, &Info);
    if (!File)
        return {};
    sf_close(File);
    return {Info.frames, Info.samplerate, Info.channels};
}

// "Duration...: 01:02.345" (hours may lead) of openmpt123's first subsong, in seconds; -1 when missing.
double OpenMptSeconds(const std::string& Path) {
    const std::string Text = RunShell("openmpt123 --info --subsong 0 '" + Path + "' 2>&1");
    std::smatch Match;
    if (!std::regex_search(Text, Match, std::regex(R"(Duration\.*: (?:(\d+):)?(\d+):(\d+\.\d+))")))
        return -1;
    const double Hours = Match[1].matched ? std::stod(Match[1]) : 0;
    return (Hours * 60 + std::stod(Match[2])) * 60 + std::stod(Match[3]);
}

// This player's own readings of a pattern break beyond row 9 and of speed 0 differ from openmpt123's.
bool UsesDeliberateDifferences(const std::string& Path) {
    TKelvoXMModule Module(nullptr);
    if (!Module.LoadFromFile(Path))
        return false;
    for (const TKelvoXMPattern& Pattern : Module.Patterns)
        for (const TKelvoXMPatternNote& Cell : Pattern.Notes)
            if ((Cell.Effect == 13 && Cell.EffectParameter >= 0x0A) || (Cell.Effect == 15 && Cell.EffectParameter == 0))
                return true;
    return false;
}

std::string Fixture(const std::string& Name) {
    return std::string(PLIMBO_SOURCE_DIR "/tests/oracle/modules/") + Name;
}

std::string TitleMusic() {
    return std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm");
}

struct TCellAt {
    int32_t Pattern, Row, Channel;
    TKelvoXMPatternNote Cell;
};

// Writes an XM song whose orders 0..n-1 play patterns of the given row counts, with Channels channels at
// speed 6 and tempo 125, one instrument (a looping sawtooth, so pitch effects are heard), the given cells and
// restart position; returns its path, which belongs to this process.
std::string WriteSong(const std::string& Name, const std::vector<int32_t>& Rows, const std::vector<TCellAt>& Cells,
                      int32_t Channels = 1, uint8_t Speed = 6, uint8_t Tempo = 125, int32_t Restart = 0) {
    TKelvoXMModule M(nullptr);
    auto Instrument = std::make_unique<TKelvoXMInstrument>();
    auto Sample = std::make_unique<TKelvoXMSample>();
    Sample->Length = 64;
    Sample->Bits = 16;
    Sample->Allocate(64);
    for (int32_t I = 0; I < 64; ++I)
        Sample->Data[I] = I * 1024 - 32768;
    Sample->Loop = true;
    Sample->LoopLength = 64;
    Sample->FixupLoopGuards();
    Instrument->Samples[0] = std::move(Sample);
    M.Instruments[1] = std::move(Instrument);
    M.ChannelCount = Channels;
    for (size_t P = 0; P < Rows.size(); ++P) {
        M.Patterns[P].Resize(Rows[P], static_cast<uint8_t>(Channels));
        M.Orders[P] = static_cast<uint8_t>(P);
    }
    M.OrderCount = static_cast<int32_t>(Rows.size());
    M.InitialSpeed = Speed;
    M.InitialTempo = Tempo;
    M.RestartPosition = Restart;
    for (const TCellAt& C : Cells)
        M.Patterns[C.Pattern].SetNote(C.Row, C.Channel, C.Cell);
    M.Loaded = true;
    const std::string Path = TempName(Name);
    EXPECT_TRUE(M.SaveToFile(Path, 100)) << Path;
    return Path;
}

// Frames of the song as this player renders it to its end (song loop off).
int64_t PlayedFrames(const std::string& Path) {
    TKelvoXM Player(44100, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
    if (!Player.Module->LoadFromFile(Path))
        return -1;
    Player.ResamplingMethod = rmNearest;
    return static_cast<int64_t>(RenderSongToEnd(Player, 44100 * 60).size() / 2);
}

constexpr TKelvoXMPatternNote NoteCell = {49, 1, 0, 0, 0};
TKelvoXMPatternNote Effect(int32_t Effect, int32_t Parameter, bool WithNote = false) {
    return {WithNote ? 49 : 0, WithNote ? 1 : 0, 0, Effect, Parameter};
}

// The WAV data of a file the tool wrote and the sizes its header states, checked against its length.
void ExpectExactHeader(const std::string& Wav, const std::string& Context) {
    ASSERT_GE(Wav.size(), 44u) << Context;
    uint32_t Riff = 0, Data = 0;
    std::memcpy(&Riff, Wav.data() + 4, 4);
    std::memcpy(&Data, Wav.data() + 40, 4);
    EXPECT_EQ(Riff, Wav.size() - 8) << Context;
    EXPECT_EQ(Data, Wav.size() - 44) << Context;
}

} // namespace

// The game's music and Debian's game modules with the tool's defaults: each stops where it ends or first
// repeats, says which, and lasts as long as openmpt123 says within 0.1 s.
TEST(XMRenderTool, SongsStopWhereTheyFirstRepeatWithOpenmpt123sLength) {
    std::vector<std::string> Files = debian_files::PackageFiles("tecnoballz-data", ".mod");
    const std::vector<std::string> Xms = debian_files::PackageFiles("powermanga-data", ".zik");
    Files.insert(Files.end(), Xms.begin(), Xms.end());
    ASSERT_GE(Files.size(), 10u) << "tecnoballz-data and powermanga-data must be installed";
    Files.push_back(TitleMusic());
    const std::string Wav = TempName("song.wav");
    int32_t Compared = 0, Repeating = 0;
    for (const std::string& File : Files) {
        const TRun Run = RunTool({File, Wav});
        ASSERT_EQ(Run.Status, 0) << File << ": " << Run.Err;
        const TWavInfo Info = ReadWav(Wav);
        ASSERT_GT(Info.Frames, 0) << File;
        EXPECT_EQ(Info.Rate, 44100);
        EXPECT_EQ(Info.Channels, 2);
        const bool Repeats = Run.Err.find("the song repeats") != std::string::npos;
        EXPECT_TRUE(Repeats || Run.Err.find("the song ends") != std::string::npos) << Run.Err;
        Repeating += Repeats;
        const double Ours = double(Info.Frames) / 44100, Theirs = OpenMptSeconds(File);
        std::printf("%s: %.3f s here (%s), %.3f s openmpt123\n", File.c_str(), Ours, Repeats ? "repeats" : "ends",
                    Theirs);
        if (UsesDeliberateDifferences(File))
            continue;
        EXPECT_NEAR(Ours, Theirs, 0.1) << File;
        ++Compared;
    }
    std::remove(Wav.c_str());
    EXPECT_GE(Compared, 10);
    EXPECT_GE(Repeating, 4) << "Debian's modules include several that jump back";
}

// More passes, a time limit, mono, and standard output, whose header is written before the audio.
TEST(XMRenderTool, LoopsLimitsMonoAndStandardOutput) {
    const std::string Wav = TempName("options.wav");
    auto Frames = [&](const std::vector<std::string>& Options, const std::string& Module) {
        std::vector<std::string> Args = Options;
        Args.push_back(Module);
        Args.push_back(Wav);
        const TRun Run = RunTool(Args);
        EXPECT_EQ(Run.Status, 0) << Run.Err;
        return ReadWav(Wav);
    };
    // A song that ends plays again from its restart position: each pass takes the same ticks.
    const int64_t Once = Frames({"-r", "22050"}, Fixture("flow.xm")).Frames;
    ASSERT_GT(Once, 22050);
    EXPECT_EQ(Frames({"-r", "22050", "--loops", "2"}, Fixture("flow.xm")).Frames, 3 * Once);
    EXPECT_EQ(Frames({"--rate=22050", "--max-seconds=1.5"}, Fixture("flow.xm")).Frames, 33075);
    EXPECT_EQ(Frames({"-r22050", "-t1.5", "-l0", "-mlinear"}, Fixture("flow.xm")).Frames, 33075);
    const TWavInfo Mono = Frames({"--mono", "-m", "fir", "-r", "8000"}, Fixture("one.xm"));
    EXPECT_EQ(Mono.Channels, 1);
    EXPECT_EQ(Mono.Rate, 8000);

    // On a pipe the header, written first, announces exactly the audio that follows, as long as in a file.
    const std::string Repeating = debian_files::PackageFiles("tecnoballz-data", "area1-game.mod").at(0);
    const int64_t InFile = Frames({"-r", "8000", "-m", "nearest", "--loops", "1"}, Repeating).Frames;
    TStdio Pipe;
    Pipe.Out = TStdio::Pipe;
    const TRun Piped = RunTool({"-r", "8000", "-m", "linear", "--loops", "1", Repeating, "-"}, Pipe);
    ASSERT_EQ(Piped.Status, 0) << Piped.Err;
    ASSERT_GT(Piped.Out.size(), 44u);
    EXPECT_EQ(Piped.Out.compare(0, 4, "RIFF"), 0);
    uint32_t DataBytes = 0;
    std::memcpy(&DataBytes, Piped.Out.data() + 40, 4);
    EXPECT_EQ(DataBytes, Piped.Out.size() - 44);
    EXPECT_EQ(DataBytes / 4, InFile);
    // Progress goes only to a terminal.
    EXPECT_EQ(Piped.Err.find('\r'), std::string::npos) << Piped.Err;
    std::remove(Wav.c_str());
}

// The file holds what the player mixes (songs that change the global volume included).
TEST(XMRenderTool, TheFileHoldsWhatThePlayerMixes) {
    const std::string Wav = TempName("same.wav");
    for (const char* Name : {"eight.xm", "many.xm"}) {
        ASSERT_EQ(RunTool({"-r", "22050", Fixture(Name), Wav}).Status, 0);
        SF_INFO Info{};
        SNDFILE* File = sf_open(Wav.c_str(), SFM_READ, &Info);
        ASSERT_NE(File, nullptr);
        std::vector<int16_t> Theirs(static_cast<size_t>(Info.frames) * 2);
        EXPECT_EQ(sf_readf_short(File, Theirs.data(), Info.frames), Info.frames);
        sf_close(File);

        TKelvoXM Player(22050, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
        ASSERT_TRUE(Player.Module->LoadFromFile(Fixture(Name)));
        Player.ResamplingMethod = rmCubicSpline;
        std::vector<int16_t> Ours;
        RenderSong(Player, TKelvoXMRenderSongOptions{}, [&Ours](const int16_t* Values, int32_t Frames) {
            Ours.insert(Ours.end(), Values, Values + 2 * Frames);
            return true;
        });
        EXPECT_TRUE(Ours == Theirs) << Name << ": " << Ours.size() << " values here, " << Theirs.size()
                                    << " in the file";
    }
    std::remove(Wav.c_str());
}

// The WAV data goes to the file as it is mixed: a song rendered thirty times over takes no more memory.
TEST(XMRenderTool, PeakMemoryDoesNotGrowWithTheSong) {
    const TRun Short = RunTool({"-r", "8000", "-m", "nearest", Fixture("one.xm"), "/dev/null"});
    const TRun Long = RunTool({"-r", "8000", "-m", "nearest", "--loops", "30", Fixture("one.xm"), "/dev/null"});
    ASSERT_EQ(Short.Status, 0) << Short.Err;
    ASSERT_EQ(Long.Status, 0) << Long.Err;
    // Held in memory, the long song's 16-bit frames alone would take 9 MiB more.
    EXPECT_LT(Long.PeakKiB - Short.PeakKiB, 1024) << Short.PeakKiB << " KiB against " << Long.PeakKiB;
    // Loops on many channels make a new flow state on almost every row: each must cost a few bytes, not
    // a copy of every channel's loop fields.
    const TRun Loops =
        RunTool({"-r", "8000", "-m", "nearest", "-t", "2000",
                 PLIMBO_SOURCE_DIR "/fuzz/corpus/songlength/loops-of-many-channels-and-a-break.xm", "/dev/null"});
    ASSERT_EQ(Loops.Status, 0) << Loops.Err;
    EXPECT_LT(Loops.PeakKiB - Short.PeakKiB, 16 * 1024) << Short.PeakKiB << " KiB against " << Loops.PeakKiB;
}

// Rows that a pattern loop plays again are no repeat, wherever the loop's start lies (before the row where a
// break entered the pattern, or on row 0 without E60) and however short the pattern; a loop that never ends
// stops on its second round, when its state comes back, and counts for --loops like any repeat. Songs that
// end last as long as playback to their end and as openmpt123 says.
TEST(XMRenderTool, PatternLoopsAreNoRepeatsAndALoopThatNeverEndsStops) {
    struct TCase {
        const char* Name;
        std::vector<int32_t> Rows;
        std::vector<TCellAt> Cells;
        bool Ends;
        int64_t Frames;
        int64_t WithOneMorePass;
    };
    const int64_t Row = 6 * 882;
    const std::vector<TCase> Cases = {
        {"break.xm",
         {4, 8},
         {{0, 0, 0, Effect(13, 0x02, true)}, {1, 0, 0, NoteCell}, {1, 3, 0, Effect(14, 0x61)}},
         true,
         (1 + 2 + 4 + 4) * Row,
         2 * (1 + 2 + 4 + 4) * Row},
        {"onerow.xm", {1}, {{0, 0, 0, Effect(14, 0x6F, true)}}, true, 16 * Row, 32 * Row},
        // Rows 0 1 0 1 2, then row 0 in the state of its second visit: the repeat plays 0 1 2 again.
        {"endless.xm",
         {3},
         {{0, 0, 0, Effect(14, 0x60, true)}, {0, 1, 0, Effect(14, 0x61)}, {0, 2, 0, Effect(14, 0x61)}},
         false,
         5 * Row,
         (5 + 3) * Row},
    };
    const std::string Wav = TempName("loops.wav");
    for (const TCase& C : Cases) {
        const std::string Song = WriteSong(C.Name, C.Rows, C.Cells);
        const TRun Run = RunTool({Song, Wav});
        ASSERT_EQ(Run.Status, 0) << C.Name << ": " << Run.Err;
        EXPECT_NE(Run.Err.find(C.Ends ? "the song ends" : "the song repeats"), std::string::npos) << C.Name << Run.Err;
        EXPECT_EQ(ReadWav(Wav).Frames, C.Frames) << C.Name;
        EXPECT_NEAR(OpenMptSeconds(Song), double(C.Frames) / 44100, 0.002) << C.Name;
        if (C.Ends) {
            EXPECT_EQ(PlayedFrames(Song), C.Frames) << C.Name;
        }
        ASSERT_EQ(RunTool({"--loops", "1", Song, Wav}).Status, 0);
        EXPECT_EQ(ReadWav(Wav).Frames, C.WithOneMorePass) << C.Name << " with one more pass";
        std::remove(Song.c_str());
    }
    std::remove(Wav.c_str());
}

// Where a song stops at 8000 Hz: the walk's length, RenderSong's count, and the tool's run with its message
// of the length in whole seconds.
struct TStopAt8000 {
    int64_t Walked = -1;
    TKelvoXMSongLengthKind Kind = slkEnd; // and what the walk found there
    uint64_t Rows = 0;                    // after so many row steps
    TKelvoXMRenderSongResult Result;
    TRun Run;
    std::string Seconds;
};

TStopAt8000 StopAt8000(const std::string& Song, int32_t Loops = 0) {
    TStopAt8000 Stop;
    TKelvoXM Player(8000, KelvoXMRenderSongBufferFrames, 1, false, 0, 16, 0);
    if (!Player.Module->LoadFromFile(Song))
        return Stop;
    Player.SongLoop = true;
    Stop.Walked = Player.SongLength(8000);
    Stop.Kind = Player.SongLengthKind;
    Stop.Rows = Player.SongLengthRows;
    TKelvoXMRenderSongOptions Count;
    Count.CountOnly = true;
    Count.Loops = Loops;
    Stop.Result = RenderSong(Player, Count, [](const int16_t*, int32_t) { return true; });
    Stop.Run = RunTool({"-r", "8000", "-m", "nearest", "--mono", "-l", std::to_string(Loops), Song, "/dev/null"});
    Stop.Seconds = std::to_string(Stop.Result.Frames / 8000) + ".";
    return Stop;
}

// Songs whose loops nest: one 8-row pattern at speed 1 and tempo 255 (a row is a tick of 78 frames at
// 8000 Hz), channel 0 looping over it (E60 on row 0, E6F on row 7) and channels 1..n each looping over rows
// 0..7 - i inside it; the loops restart one another. Every nest brings rows back in more loop states than the
// tool counts for one row, so it looks ahead with the song walk. Two nested channels end the song after 242 s,
// before the record of states would be full: the tool plays on to its end. Three, four and five run on for 54
// minutes, 11 hours and 139 hours at this rate: the tool stops within a minute and says so, instead of filling
// its record (some 43 minutes) or running on to the 4 GiB limit.
TEST(XMRenderTool, FlowStatesBeyondTheRecordStop) {
    for (const int32_t Nested : {2, 3, 4, 5}) {
        SCOPED_TRACE(Nested);
        std::vector<TCellAt> Cells = {{0, 0, 0, Effect(14, 0x60, true)}, {0, 7, 0, Effect(14, 0x6F)}};
        for (int32_t I = 1; I <= Nested; ++I) {
            Cells.push_back({0, 0, I, Effect(14, 0x60)});
            Cells.push_back({0, 7 - I, I, Effect(14, 0x6F)});
        }
        const std::string Song = WriteSong("nested.xm", {8}, Cells, Nested + 1, 1, 255);
        const auto [Walked, Kind, Rows, Result, Run, Seconds] = StopAt8000(Song);
        EXPECT_EQ(Walked * 1000 / 8000, (std::array<int64_t, 4>{242268, 3237468, 41576028, 501638748}[Nested - 2]));
        // The walk adds the loops it has walked in one step, so it finds the end of each, however far.
        EXPECT_EQ(Kind, slkEnd);
        EXPECT_EQ(Rows, static_cast<uint64_t>(Walked / 78) + 1);
        // Once, whether the song then plays on to its end or stops.
        EXPECT_EQ(Result.Walks, 1);
        ASSERT_EQ(Run.Status, 0) << Run.Err;
        if (Nested == 2) {
            EXPECT_NE(Run.Err.find("the song ends: " + Seconds), std::string::npos) << Run.Err;
            EXPECT_EQ(Result.Stop, TKelvoXMSongStop::Ended);
            EXPECT_EQ(Result.Frames, Walked);
            std::remove(Song.c_str());
            continue;
        }
        EXPECT_NE(
            Run.Err.find("neither ends nor repeats within the states that are recorded: stopped after " + Seconds),
            std::string::npos)
            << Run.Err;
        EXPECT_EQ(Result.Stop, TKelvoXMSongStop::Unbounded);
        // Not before some row came back in more loop states than are counted, and within a minute.
        EXPECT_GT(Result.Frames, int64_t{kelvoxm_render_song::TFlowStates::MaxRowStates} * 78);
        EXPECT_LT(Result.Frames, 60 * 8000);
        std::remove(Song.c_str());
    }
}

// Later passes look ahead as the first does, from their own start. Order 0 jumps past the order list on its
// last row (B02): a 4-row pattern, or 8 rows of which 7 last 16 x 31 ticks (F1F, EEF; 33.9 s, so a look-ahead
// timed from the song's start would come at once), the last setting the speed back. Order 1, the restart
// position, is the nest above at Speed. The song ends after order 0; one more pass plays the nest from the
// restart position. Two nested channels end that pass within the record, as long after the wrap as the nest
// alone lasts; three to five run on for an hour and more, and the pass stops on its first row step at or past
// 30 s of its own audio and says so, where it would otherwise fill the record (six loops at speed
// 1: 2,556 s at 44,100 Hz); seven bring a row back in so many states that the pass stops sooner still.
TEST(XMRenderTool, LaterPassesLookAheadFromTheirOwnStart) {
    struct TCase {
        int32_t Nested, Speed;
        bool LongFirst;
    } Cases[] = {{2, 1, false}, {3, 1, false}, {5, 1, false}, {4, 2, false}, {3, 4, false},
                 {5, 3, false}, {2, 2, true},  {3, 1, true},  {5, 2, true},  {6, 1, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE("nested " + std::to_string(C.Nested) + " at speed " + std::to_string(C.Speed) +
                     (C.LongFirst ? " after a long first pass" : ""));
        std::vector<TCellAt> Nest = {{1, 0, 0, Effect(14, 0x60, true)}, {1, 7, 0, Effect(14, 0x6F)}};
        for (int32_t I = 1; I <= C.Nested; ++I) {
            Nest.push_back({1, 0, I, Effect(14, 0x60)});
            Nest.push_back({1, 7 - I, I, Effect(14, 0x6F)});
        }
        std::vector<TCellAt> Cells = Nest;
        Cells.push_back({0, 0, 0, NoteCell});
        const int32_t FirstRows = C.LongFirst ? 8 : 4;
        Cells.push_back({0, FirstRows - 1, 1, Effect(11, 0x02)});
        if (C.LongFirst) {
            Cells.push_back({0, 0, 0, Effect(15, 0x1F, true)});
            for (int32_t Row = 0; Row < 7; ++Row)
                Cells.push_back({0, Row, 2, Effect(14, 0xEF)});
            Cells.push_back({0, 7, 0, Effect(15, C.Speed)});
        }
        const uint8_t Speed = static_cast<uint8_t>(C.Speed);
        const std::string Song = WriteSong("later.xm", {FirstRows, 8}, Cells, C.Nested + 1, Speed, 255, 1);
        const int64_t Row = 78 * C.Speed;
        const TStopAt8000 First = StopAt8000(Song);
        const int64_t PassStart = First.Walked;
        EXPECT_EQ(PassStart, C.LongFirst ? (7 * 16 * 31 + C.Speed) * 78 : 4 * Row);
        EXPECT_EQ(First.Result.Stop, TKelvoXMSongStop::Ended);
        EXPECT_EQ(First.Result.Frames, PassStart);
        EXPECT_EQ(First.Result.Walks, C.LongFirst ? 1 : 0);
        char Ends[32];
        std::snprintf(Ends, sizeof Ends, "the song ends: %.3f s", PassStart / 8000.0);
        EXPECT_NE(First.Run.Err.find(Ends), std::string::npos) << First.Run.Err;
        const auto [Walked, Kind, Rows, Result, Run, Seconds] = StopAt8000(Song, 1);
        EXPECT_EQ(Result.Walks, C.LongFirst ? 2 : 1) << "once in each pass that looks ahead";
        ASSERT_EQ(Run.Status, 0) << Run.Err;
        if (C.Nested == 2) {
            // The nest alone, as order 0 of a song of its own.
            for (TCellAt& Cell : Nest)
                Cell.Pattern = 0;
            TKelvoXM Alone(8000, KelvoXMRenderSongBufferFrames, 1, false, 0, 16, 0);
            const std::string NestSong = WriteSong("nest.xm", {8}, Nest, C.Nested + 1, Speed, 255);
            ASSERT_TRUE(Alone.Module->LoadFromFile(NestSong));
            const int64_t NestFrames = Alone.SongLength(8000);
            EXPECT_EQ(Alone.SongLengthKind, slkEnd);
            EXPECT_EQ(Result.Stop, TKelvoXMSongStop::Ended);
            EXPECT_EQ(Result.Frames, PassStart + NestFrames);
            EXPECT_NE(Run.Err.find("the song ends after 1 more pass: " + Seconds), std::string::npos) << Run.Err;
            std::remove(NestSong.c_str());
        } else {
            EXPECT_EQ(Result.Stop, TKelvoXMSongStop::Unbounded);
            if (C.Nested < 6) {
                EXPECT_EQ(Result.Frames, PassStart + (30 * 8000 + Row - 1) / Row * Row);
            } else {
                EXPECT_GT(Result.Frames, PassStart + 1024 * Row);
                EXPECT_LT(Result.Frames, PassStart + 30 * 8000);
            }
            EXPECT_NE(
                Run.Err.find("neither ends nor repeats within the states that are recorded: stopped after " + Seconds),
                std::string::npos)
                << Run.Err;
        }
        std::remove(Song.c_str());
    }
}

// Four orders of one 256-row pattern at speed 1 and tempo 255, each nesting channel 1's loop (rows 0..254) in
// channel 0's (rows 0..255), play 261,184 rows; plain orders after them bring the song to 262,144 rows, one
// state for each of the record's places, or to one row more. No row comes back in more than 256 loop states, so
// the look-ahead comes after half a minute: the first song plays on to its end, inside the record; the second
// would fill it a row before its end, so the tool stops there and says so. The same holds for a later pass:
// played again after a 4-row order 0 that jumps past the order list, from the restart position 1, its row
// steps are counted from its own start.
TEST(XMRenderTool, APassOneStateBeyondTheRecordStopsAtTheLookAhead) {
    constexpr int64_t MaxStates = kelvoxm_render_song::TFlowStates::MaxStates;
    for (const bool Later : {false, true})
        for (const int32_t LastRows : {192, 193}) {
            SCOPED_TRACE(std::to_string(LastRows) + (Later ? " in a later pass" : ""));
            const int32_t First = Later ? 1 : 0; // the pattern of the nests' first order
            std::vector<TCellAt> Cells;
            for (int32_t P = First; P < First + 4; ++P)
                for (const TCellAt& Cell :
                     {TCellAt{P, 0, 0, Effect(14, 0x60, P == First)}, TCellAt{P, 255, 0, Effect(14, 0x6F)},
                      TCellAt{P, 0, 1, Effect(14, 0x60)}, TCellAt{P, 254, 1, Effect(14, 0x6F)}})
                    Cells.push_back(Cell);
            std::vector<int32_t> Rows = {256, 256, 256, 256, 256, 256, 256, LastRows};
            if (Later) {
                Rows.insert(Rows.begin(), 4);
                Cells.push_back({0, 3, 0, Effect(11, 0x09)});
            }
            const std::string Song = WriteSong("orders.xm", Rows, Cells, 2, 1, 255, First);
            const auto [Walked, Kind, Steps, Result, Run, Seconds] = StopAt8000(Song, Later ? 1 : 0);
            EXPECT_EQ(Result.Walks, 1);
            const int64_t Played = 261184 + 3 * 256 + LastRows, PassStart = Later ? 4 * 78 : 0;
            EXPECT_EQ(Played - MaxStates, LastRows - 192);
            if (!Later) {
                EXPECT_EQ(Walked, Played * 78);
                EXPECT_EQ(Kind, slkEnd);
                EXPECT_EQ(Steps, static_cast<uint64_t>(Played) + 1) << "the step past the last order included";
            }
            ASSERT_EQ(Run.Status, 0) << Run.Err;
            if (LastRows == 192) {
                EXPECT_EQ(Result.Stop, TKelvoXMSongStop::Ended);
                EXPECT_EQ(Result.Frames, PassStart + Played * 78);
                EXPECT_NE(
                    Run.Err.find(Later ? "the song ends after 1 more pass: " + Seconds : "the song ends: " + Seconds),
                    std::string::npos)
                    << Run.Err;
            } else {
                EXPECT_EQ(Result.Stop, TKelvoXMSongStop::Unbounded);
                // On the pass's first row step at or past half a minute.
                EXPECT_EQ(Result.Frames, PassStart + (30 * 8000 + 77) / 78 * 78);
                EXPECT_NE(Run.Err.find("neither ends nor repeats within the states that are recorded: stopped after " +
                                       Seconds),
                          std::string::npos)
                    << Run.Err;
            }
            std::remove(Song.c_str());
        }
}

// The songs of tests/tracker/flow/, at 44,100 Hz: a fast nest followed by rows of about two seconds ends after
// 26,321 row steps, a tenth of the record, and plays to its end although its rows grow two hundredfold; nests
// that first repeat beyond the record, or not within 300,000 row steps, stop within a minute and say so, where
// they would otherwise fill the record (some 43 minutes of audio). The nest that repeats inside the record
// stops where playback first comes back.
TEST(XMRenderTool, FlowFilesPlayToTheirStopOrStopWithinAMinute) {
    struct TCase {
        const char* File;
        const char* Says;
    } Cases[] = {
        {"nest-then-slow-rows.xm", "the song ends: 3141.916 s"},
        {"nest3-e6f.xm", "the song repeats from order 0, row 0: stopped after 165.874 s"},
        {"nested4.xm", "neither ends nor repeats within the states that are recorded: stopped after "},
        {"nested5.xm", "neither ends nor repeats within the states that are recorded: stopped after "},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        const TRun Run = RunTool(
            {"-m", "nearest", "--mono", std::string(PLIMBO_SOURCE_DIR "/tests/tracker/flow/") + C.File, "/dev/null"});
        ASSERT_EQ(Run.Status, 0) << Run.Err;
        const size_t At = Run.Err.find(C.Says);
        ASSERT_NE(At, std::string::npos) << Run.Err;
        if (std::string(C.Says).back() == ' ') {
            EXPECT_LT(std::stod(Run.Err.substr(At + std::strlen(C.Says))), 60.0) << Run.Err;
        }
    }
}

// A file, standard output into a pipe or a file, /dev/stdout, a FIFO, and a terminal watching stderr all
// get the same bytes under an exact header, for a song whose second play would differ from its first: a
// stale pattern-loop row would send order 0's E61 elsewhere, and kept effect memories would start the
// vibrato and portamento that the song first plays without.
TEST(XMRenderTool, EveryOutputGetsTheSameBytesAndAnExactHeader) {
    const std::vector<std::string> Songs = {
        WriteSong("staleloop.xm", {8, 8},
                  {{0, 0, 0, NoteCell},
                   {0, 3, 0, Effect(14, 0x61)},
                   {1, 5, 0, Effect(14, 0x60)},
                   {1, 6, 0, Effect(14, 0x61)}}),
        WriteSong("memory.xm", {16},
                  {{0, 0, 0, Effect(4, 0x00, true)},
                   {0, 1, 1, Effect(1, 0x00, true)},
                   {0, 8, 0, Effect(4, 0x48)},
                   {0, 9, 1, Effect(1, 0x20)}},
                  2),
    };
    const std::string Wav = TempName("same_bytes.wav"), Fifo = TempName("fifo"), Redirected = TempName("stdout.wav");
    const std::string Link = TempName("link.wav"), Linked = TempName("linked.wav");
    std::filesystem::create_symlink(Linked, Link);
    for (const std::string& Song : Songs) {
        ASSERT_EQ(RunTool({"-r", "22050", Song, Wav}).Status, 0);
        const std::string File = Slurp(Wav);
        ExpectExactHeader(File, Song);

        TStdio Piped;
        Piped.Out = TStdio::Pipe;
        TStdio ToFifo;
        ToFifo.Fifo = Fifo;
        TStdio Watched;
        Watched.Err = TStdio::Terminal;
        TStdio Appended;
        Appended.Out = TStdio::Appended;
        const TRun PipeRun = RunTool({"-r", "22050", Song, "-"}, Piped);
        const TRun DevRun = RunTool({"-r", "22050", Song, "/dev/stdout"}, Piped);
        const TRun FifoRun = RunTool({"-r", "22050", Song, Fifo}, ToFifo);
        const TRun FileRun = RunTool({"-r", "22050", Song, "-"});
        const TRun WatchedRun = RunTool({"-r", "22050", Song, Wav}, Watched);
        // After what the file held: the header, written first, must then announce the length.
        const TRun AppendedRun = RunTool({"-r", "22050", Song, "-"}, Appended);
        std::ofstream(Linked) << "the old file";
        const TRun LinkRun = RunTool({"-r", "22050", Song, Link});
        // Named as the output while standard output is open on it ('tool song out.wav > out.wav'): the file
        // the shell opened is the one written, not replaced beneath it.
        TStdio OwnFile;
        OwnFile.OutFile = Redirected;
        std::ofstream(Redirected) << "the old file";
        struct stat Before {
        }, After{};
        ASSERT_EQ(stat(Redirected.c_str(), &Before), 0);
        const TRun OwnRun = RunTool({"-r", "22050", Song, Redirected}, OwnFile);
        ASSERT_EQ(stat(Redirected.c_str(), &After), 0);
        EXPECT_EQ(Before.st_ino, After.st_ino) << Song;
        EXPECT_EQ(AppendedRun.Out.substr(0, EarlierBytes.size()), EarlierBytes);
        for (const auto& [Name, Run, Bytes] :
             {std::tuple<const char*, const TRun*, std::string>{"pipe", &PipeRun, PipeRun.Out},
              {"/dev/stdout", &DevRun, DevRun.Out},
              {"FIFO", &FifoRun, FifoRun.Fifo},
              {"standard output to a file", &FileRun, FileRun.Out},
              {"a terminal on stderr", &WatchedRun, Slurp(Wav)},
              {"standard output appended to a file", &AppendedRun, AppendedRun.Out.substr(EarlierBytes.size())},
              {"a link to a file", &LinkRun, Slurp(Linked)},
              {"standard output's own file", &OwnRun, Slurp(Redirected)}}) {
            EXPECT_EQ(Run->Status, 0) << Name << ": " << Run->Err;
            EXPECT_EQ(Bytes.size(), File.size()) << Song << " to " << Name;
            EXPECT_TRUE(Bytes == File) << Song << " to " << Name;
        }
        // The link still names the file it named.
        EXPECT_TRUE(std::filesystem::is_symlink(Link));
        // The terminal saw the progress and the same closing line as a file's run.
        EXPECT_NE(WatchedRun.Err.find(" s of "), std::string::npos) << WatchedRun.Err;
        EXPECT_NE(WatchedRun.Err.find("the song ends: " + std::to_string((File.size() - 44) / 4 / 22050)),
                  std::string::npos)
            << WatchedRun.Err;
        std::remove(Song.c_str());
    }
    std::remove(Wav.c_str());
    std::remove(Redirected.c_str());
    std::remove(Link.c_str());
    std::remove(Linked.c_str());
}

// Mono sounds as loud as a side of the stereo render, for centred channels (the XMs) as for channels panned
// hard to either side (Debian's MOD), and clips no more often than the stereo render does.
TEST(XMRenderTool, MonoKeepsTheLevelOfAStereoSide) {
    const std::string Stereo = TempName("level2.wav"), Mono = TempName("level1.wav");
    const std::string Mod = debian_files::PackageFiles("tecnoballz-data", "area1-game.mod").at(0);
    for (const std::string& Song : {TitleMusic(), Fixture("eight.xm"), Mod}) {
        ASSERT_EQ(RunTool({"-t", "20", Song, Stereo}).Status, 0);
        ASSERT_EQ(RunTool({"-t", "20", "--mono", Song, Mono}).Status, 0);
        // The RMS of a side (the mean power of the sides) and the share of values at full scale.
        auto Levels = [](const std::string& Path, int32_t Channels) {
            SF_INFO Info{};
            SNDFILE* File = sf_open(Path.c_str(), SFM_READ, &Info);
            EXPECT_NE(File, nullptr);
            EXPECT_EQ(Info.channels, Channels);
            std::vector<short> Values(static_cast<size_t>(Info.frames * Info.channels));
            sf_readf_short(File, Values.data(), Info.frames);
            sf_close(File);
            double Sum = 0;
            int64_t Full = 0;
            for (short V : Values) {
                Sum += double(V) * V;
                Full += V == 32767 || V == -32768;
            }
            const double Count = double(std::max<size_t>(Values.size(), 1));
            return std::pair<double, double>{std::sqrt(Sum / Count), double(Full) / Count};
        };
        const auto [SideRms, StereoClipped] = Levels(Stereo, 2);
        const auto [MonoRms, MonoClipped] = Levels(Mono, 1);
        ASSERT_GT(SideRms, 100.0) << Song;
        EXPECT_NEAR(MonoRms / SideRms, 1.0, 0.1) << Song;
        EXPECT_LE(MonoClipped, StereoClipped) << Song;
    }
    std::remove(Stereo.c_str());
    std::remove(Mono.c_str());
}

// The module is never written over, whatever name reaches it; a write that fails keeps the file that was
// there and leaves nothing beside it; a successful one replaces it with the file's own mode.
TEST(XMRenderTool, TheModuleAndAnOldFileSurvive) {
    const std::string Dir = TempName("survive") + "/";
    std::filesystem::create_directories(Dir);
    const std::string Module = Dir + "song.xm";
    std::filesystem::copy_file(Fixture("one.xm"), Module);
    const std::string Original = Slurp(Module);
    std::filesystem::create_symlink(Module, Dir + "link.xm");
    std::filesystem::create_hard_link(Module, Dir + "hard.xm");
    for (const std::string& Out :
         {Module, Dir + "link.xm", Dir + "hard.xm",
          Dir + "../" + std::filesystem::path(Dir).parent_path().filename().string() + "/song.xm"}) {
        const TRun Run = RunTool({Module, Out});
        EXPECT_EQ(Run.Status, 2) << Out << ": " << Run.Err;
        EXPECT_NE(Run.Err.find("is the module"), std::string::npos) << Run.Err;
    }
    {
        // Standard output opened on the module for appending.
        const pid_t Child = fork();
        if (Child == 0) {
            const int Fd = open(Module.c_str(), O_WRONLY | O_APPEND);
            dup2(Fd, STDOUT_FILENO);
            const int Null = open("/dev/null", O_WRONLY);
            dup2(Null, STDERR_FILENO);
            execl(PLIMBO_XMRENDER, PLIMBO_XMRENDER, Module.c_str(), "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 2) << Status;
    }
    EXPECT_TRUE(Slurp(Module) == Original);

    const std::string Wav = Dir + "old.wav";
    std::ofstream(Wav) << "the old file";
    std::filesystem::permissions(Wav, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read);
    const TRun Full = RunTool({TitleMusic(), Wav}, 200000);
    EXPECT_EQ(Full.Status, 1) << Full.Err;
    EXPECT_EQ(Slurp(Wav), "the old file");
    int32_t Files = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir))
        ++Files;
    EXPECT_EQ(Files, 4) << "a file was left beside the old one";
    ASSERT_EQ(RunTool({Module, Wav}).Status, 0);
    EXPECT_GT(ReadWav(Wav).Frames, 0);
    EXPECT_EQ(std::filesystem::status(Wav).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    std::filesystem::remove_all(Dir);
}

// WAV data is not poured onto a terminal, and a reader that stops early ends the tool without a word.
TEST(XMRenderTool, TerminalsAndReadersThatGoAway) {
    TStdio OnTerminal;
    OnTerminal.Out = TStdio::Terminal;
    const TRun Refused = RunTool({Fixture("one.xm"), "-"}, OnTerminal);
    EXPECT_EQ(Refused.Status, 2) << Refused.Err;
    EXPECT_NE(Refused.Err.find("terminal"), std::string::npos) << Refused.Err;
    EXPECT_EQ(Refused.Out.find("RIFF"), std::string::npos);

    TStdio Head;
    Head.Out = TStdio::Pipe;
    Head.PipeBytes = 100;
    const TRun Cut = RunTool({TitleMusic(), "-"}, Head);
    EXPECT_EQ(Cut.Out.size(), 100u);
    EXPECT_EQ(Cut.Err, "");
    EXPECT_TRUE(Cut.Signal == SIGPIPE || Cut.Status == 0) << Cut.Status << " " << Cut.Signal;
}

TEST(XMRenderTool, ErrorsExitStatusesAndMessages) {
    const std::string Dir = testing::TempDir();
    const std::string Wav = TempName("error.wav");
    const std::string Text = TempName("not_a_module.txt");
    std::ofstream(Text) << "just some words, no module here\n";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Message; // a part of stderr
    };
    const std::string Missing = TempName("missing.xm");
    const std::vector<TCase> Cases = {
        {{Missing, Wav}, 1, Missing + ": No such file or directory"},
        {{Text, Wav}, 1, Text + ": not an XM or MOD module"},
        {{Dir, Wav}, 1, Dir},
        {{Fixture("one.xm"), Dir + "no/such/folder/out.wav"}, 1, "No such file or directory"},
        {{}, 2, "a module and an output file are needed"},
        {{Fixture("one.xm")}, 2, "a module and an output file are needed"},
        {{Fixture("one.xm"), Wav, Wav}, 2, "too many operands"},
        {{"--frobnicate", Fixture("one.xm"), Wav}, 2, "unknown option '--frobnicate'"},
        {{"-m", "cubic", Fixture("one.xm"), Wav}, 2, "unknown method 'cubic'"},
        {{"--rate", "96k", Fixture("one.xm"), Wav}, 2, "not '96k'"},
        {{"-r", "4000", Fixture("one.xm"), Wav}, 2, "8000 to 192000"},
        {{"--loops", "-1", Fixture("one.xm"), Wav}, 2, "loop count"},
        {{"-t", "0", Fixture("one.xm"), Wav}, 2, "time limit"},
        {{Fixture("one.xm"), Wav, "--rate"}, 2, "needs a value"},
    };
    for (const TCase& Case : Cases) {
        std::string Shown;
        for (const std::string& A : Case.Args)
            Shown += A + " ";
        const TRun Run = RunTool(Case.Args);
        EXPECT_EQ(Run.Status, Case.Status) << Shown << Run.Err;
        EXPECT_NE(Run.Err.find(Case.Message), std::string::npos) << Shown << Run.Err;
        EXPECT_TRUE(Run.Out.empty()) << Shown;
        EXPECT_FALSE(Exists(Wav)) << Shown << ": no output file after a failure";
    }
    std::remove(Text.c_str());

    const TRun Help = RunTool({"--help"});
    EXPECT_EQ(Help.Status, 0);
    for (const char* Option : {"--rate", "--method", "nearest", "linear", "spline", "fir", "--mono", "--loops",
                               "--max-seconds", "--help", "--version", "'-'"})
        EXPECT_NE(Help.Out.find(Option), std::string::npos) << Option;
    const TRun Version = RunTool({"--version"});
    EXPECT_EQ(Version.Status, 0);
    EXPECT_EQ(Version.Out.rfind("plimbo-xmrender ", 0), 0u) << Version.Out;
    // Words that cannot reach their reader are no success.
    TStdio FullDevice;
    FullDevice.OutFile = "/dev/full";
    for (const char* Option : {"--help", "-V"}) {
        const TRun Run = RunTool({Option}, FullDevice);
        EXPECT_EQ(Run.Status, 1) << Option;
        EXPECT_EQ(Run.Err, std::string("plimbo-xmrender: standard output: ") + std::strerror(ENOSPC) + "\n") << Option;
    }

    // A write that fails half-way (the file size limit here) removes the partial file.
    const TRun Full = RunTool({TitleMusic(), Wav}, 200000);
    EXPECT_EQ(Full.Status, 1) << Full.Err;
    EXPECT_NE(Full.Err.find(Wav), std::string::npos) << Full.Err;
    EXPECT_FALSE(Exists(Wav));
}

// A file that may be written in a folder that may not cannot be replaced: the rename needs the folder, which
// the message names. Root may write in any folder, so as root the tool runs as nobody.
TEST(XMRenderTool, LinuxAFolderThatCannotBeWrittenIsNamed) {
    constexpr uid_t Nobody = 65534;
    if (geteuid() == 0) {
        const pid_t Probe = fork();
        if (Probe == 0)
            _exit(setgid(Nobody) == 0 && setuid(Nobody) == 0 && access(PLIMBO_XMRENDER, X_OK) == 0 &&
                          access(TitleMusic().c_str(), R_OK) == 0
                      ? 0
                      : 1);
        int Status = 0;
        waitpid(Probe, &Status, 0);
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
            GTEST_SKIP() << "running as root, and the user nobody cannot run the tool on the title music here";
    }
    using std::filesystem::perms;
    const std::string Locked = TempName("locked"), Kept = Locked + "/old.wav";
    std::filesystem::create_directories(Locked);
    std::ofstream(Kept) << "the old file";
    std::filesystem::permissions(Kept, perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                                           perms::others_read | perms::others_write);
    std::filesystem::permissions(Locked, perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    TStdio AsNobody;
    AsNobody.User = Nobody;
    const TRun Run = RunTool({TitleMusic(), Kept}, AsNobody);
    EXPECT_EQ(Run.Status, 1) << Run.Err;
    EXPECT_NE(Run.Err.find("directory '" + Locked + "': Permission denied"), std::string::npos) << Run.Err;
    EXPECT_EQ(Slurp(Kept), "the old file");
    std::filesystem::permissions(Locked, perms::owner_all);
    std::filesystem::remove_all(Locked);
}

// Names up to the longest a folder takes work: the temporary name beside them does not grow with them.
TEST(XMRenderTool, LinuxNamesUpToTheLongestAFolderTakes) {
    const std::string Dir = TempName("names") + "/";
    std::filesystem::create_directories(Dir);
    for (const size_t Length : {248, 255}) {
        const std::string Name = std::string(Length - 4, 'n') + ".wav";
        const TRun Run = RunTool({"-t", "1", TitleMusic(), Dir + Name});
        EXPECT_EQ(Run.Status, 0) << Length << " bytes: " << Run.Err;
        EXPECT_EQ(ReadWav(Dir + Name).Frames, 44100) << Length << " bytes";
        EXPECT_EQ(Entries(Dir), std::vector<std::string>{Name}) << Length << " bytes";
        std::filesystem::remove(Dir + Name);
    }
    std::filesystem::remove_all(Dir);
}

// A link to a file stays a link and the file keeps its bytes when the render is cut short, by a signal that
// ends the tool (as that signal ends any program) or by a write that fails; nothing is left beside either.
struct TCutShort {
    int Signal;       // sent once the tool writes, or 0
    rlim_t FileLimit; // bytes, or 0
    bool ThroughLink; // written through a link, or to the file itself
};

void ExpectCutShortRendersKeepALinkedFile(const std::vector<TCutShort>& Cases) {
    const std::string Dir = TempName("signals") + "/", Files = Dir + "files/", Links = Dir + "links/";
    std::filesystem::create_directories(Files);
    std::filesystem::create_directories(Links);
    const std::string Target = Files + "old.wav", Link = Links + "out.wav";
    std::filesystem::create_symlink("../files/old.wav", Link);
    const std::string Old = "the old file";
    for (const TCutShort& C : Cases) {
        const std::string Output = C.ThroughLink ? Link : Target;
        const std::string Case = (C.Signal != 0 ? strsignal(C.Signal) : "a write past the size limit") +
                                 std::string(C.ThroughLink ? " through a link" : " to the file");
        std::ofstream(Target) << Old;
        TStdio Io;
        Io.FileLimit = C.FileLimit;
        bool Writing = false;
        // The wait ends as soon as the tool writes anywhere (beside the link too, where it must not) or ends,
        // so a fault shows at once; only a tool that is slow to start is waited for long.
        if (C.Signal != 0)
            Io.During = [&](pid_t Tool) {
                WaitFor(
                    [&] {
                        return Entries(Files).size() > 1 || Entries(Links).size() > 1 ||
                               std::filesystem::file_size(Target) != Old.size() || Ended(Tool);
                    },
                    60);
                Writing = Entries(Files).size() > 1 || std::filesystem::file_size(Target) != Old.size();
                kill(Tool, C.Signal);
                // A tool that the signal does not reach would render all its passes (minutes): it is ended,
                // and the case fails on the signal that ended it.
                if (!WaitFor([&] { return Ended(Tool); }, 60))
                    kill(Tool, SIGKILL);
            };
        const TRun Run = RunTool({"-r", "8000", "--loops", "1000", TitleMusic(), Output}, Io);
        if (C.Signal != 0) {
            EXPECT_TRUE(Writing) << Case;
            EXPECT_EQ(Run.Signal, C.Signal) << Case << ": " << Run.Status << " " << Run.Err;
        } else {
            EXPECT_EQ(Run.Status, 1) << Case << ": " << Run.Err;
        }
        const std::string Kept = Slurp(Target);
        EXPECT_TRUE(Kept == Old) << Case << ": " << Kept.size() << " bytes";
        EXPECT_TRUE(std::filesystem::is_symlink(Link)) << Case;
        EXPECT_EQ(Entries(Files), std::vector<std::string>{"old.wav"}) << Case;
        EXPECT_EQ(Entries(Links), std::vector<std::string>{"out.wav"}) << Case;
    }
    std::filesystem::remove_all(Dir);
}

TEST(XMRenderTool, LinuxEndingSignalsAndFailedWritesKeepALinkedFile) {
    ExpectCutShortRendersKeepALinkedFile({{SIGINT, 0, true},
                                          {SIGTERM, 0, true},
                                          {SIGHUP, 0, true},
                                          {SIGQUIT, 0, true},
                                          {SIGALRM, 0, true},
                                          {SIGUSR1, 0, true},
                                          {SIGUSR2, 0, true},
                                          {0, 200000, true},
                                          {SIGHUP, 0, false}});
}

// Run where the tests themselves ignore interrupts (`nohup scripts/test &`, a script's background job): the
// signals they send still end the tool, and each case takes moments, not a whole render of 1,000 passes.
TEST(XMRenderTool, LinuxEndingSignalsReachTheToolWhenTheTestsIgnoreThem) {
    const int Ignored[] = {SIGINT, SIGQUIT, SIGHUP};
    struct sigaction Ignore = {};
    struct sigaction Before[3];
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    for (size_t I = 0; I < 3; ++I)
        sigaction(Ignored[I], &Ignore, &Before[I]);
    ExpectCutShortRendersKeepALinkedFile({{SIGINT, 0, true}, {SIGQUIT, 0, true}, {SIGHUP, 0, true}});
    for (size_t I = 0; I < 3; ++I)
        sigaction(Ignored[I], &Before[I], nullptr);
}

// A full disk keeps a linked file's bytes too: on a small tmpfs, mounted in a mount namespace of a child
// process (as root, or in a user namespace of its own where the system allows one).
TEST(XMRenderTool, LinuxAFullDiskKeepsALinkedFile) {
    const std::string Dir = TempName("full") + "/", Disk = Dir + "disk";
    std::filesystem::create_directories(Disk);
    struct TReport {
        char Skipped[200];
        int Status, Signal;
        bool OldKept, StillLink;
        int Entries;
        char Err[400];
    };
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        TReport Report{};
        const uid_t User = geteuid();
        const gid_t Group = getegid();
        auto WriteFile = [](const std::string& Path, const std::string& Text) { std::ofstream(Path) << Text; };
        bool Isolated = unshare(CLONE_NEWNS) == 0;
        if (!Isolated && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            WriteFile("/proc/self/setgroups", "deny");
            WriteFile("/proc/self/uid_map", "0 " + std::to_string(User) + " 1");
            WriteFile("/proc/self/gid_map", "0 " + std::to_string(Group) + " 1");
            Isolated = true;
        }
        if (!Isolated || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", Disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
            std::snprintf(Report.Skipped, sizeof Report.Skipped, "no tmpfs can be mounted here: %s",
                          std::strerror(errno));
        } else {
            const std::string Target = Disk + "/old.wav", Link = Dir + "out.wav";
            WriteFile(Target, "the old file");
            std::filesystem::create_symlink("disk/old.wav", Link);
            const TRun Run = RunTool({TitleMusic(), Link});
            Report.Status = Run.Status;
            Report.Signal = Run.Signal;
            Report.OldKept = Slurp(Target) == "the old file";
            Report.StillLink = std::filesystem::is_symlink(Link);
            Report.Entries = static_cast<int>(Entries(Disk).size());
            std::snprintf(Report.Err, sizeof Report.Err, "%s", Run.Err.c_str());
            umount(Disk.c_str());
        }
        _exit(write(Pipe[1], &Report, sizeof Report) == sizeof Report ? 0 : 1);
    }
    close(Pipe[1]);
    TReport Report{};
    const bool Read = read(Pipe[0], &Report, sizeof Report) == sizeof Report;
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    std::filesystem::remove_all(Dir);
    ASSERT_TRUE(Read);
    if (Report.Skipped[0] != 0)
        GTEST_SKIP() << Report.Skipped;
    EXPECT_EQ(Report.Status, 1) << Report.Signal << " " << Report.Err;
    EXPECT_NE(std::string(Report.Err).find("No space left on device"), std::string::npos) << Report.Err;
    EXPECT_TRUE(Report.OldKept);
    EXPECT_TRUE(Report.StillLink);
    EXPECT_EQ(Report.Entries, 1) << "a file was left beside the old one";
}

// For a FIFO the tool first walks the song to learn its length; SIGINT ends that walk at once, and no header
// has announced what will never come.
TEST(XMRenderTool, LinuxAnInterruptionEndsTheFirstWalk) {
    TStdio Io;
    Io.Fifo = TempName("walk.fifo");
    bool Opened = false, Stopped = false;
    Io.During = [&](pid_t Tool) {
        Opened = WaitFor([&] { return HoldsOpen(Tool, Io.Fifo); }, 60);
        kill(Tool, SIGINT);
        // At this rate and loop count the walk alone lasts a minute or more.
        Stopped = WaitFor([&] { return Ended(Tool); }, 10);
        if (!Stopped)
            kill(Tool, SIGKILL);
    };
    const TRun Run = RunTool({"-r", "8000", "--loops", "1000000", TitleMusic(), Io.Fifo}, Io);
    EXPECT_TRUE(Opened);
    EXPECT_TRUE(Stopped) << "the walk went on after SIGINT";
    EXPECT_EQ(Run.Signal, SIGINT) << Run.Status << " " << Run.Err;
    EXPECT_EQ(Run.Fifo, "");
}
