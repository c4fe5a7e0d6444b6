// The module renderer as a person runs it: where songs stop against openmpt123's durations, the WAV files
// it streams read back by libsndfile, memory that does not grow with the song, and its errors and exit
// statuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/oracle/DebianFiles.h"
#include "tools/KelvoXMRenderSong.h"
#include "tracker/KelvoXM.h"

namespace {

struct TRun {
    int Status = -1; // exit status, or -1 when the tool did not exit normally
    std::string Out;
    std::string Err;
    long PeakKiB = 0;
};

std::string Slurp(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Runs the tool with Args, stdout and stderr to files; FileLimit (bytes, 0 for none) makes writes fail.
TRun RunTool(const std::vector<std::string>& Args, rlim_t FileLimit = 0) {
    static int Serial = 0;
    const std::string Base =
        testing::TempDir() + "xmrender_run" + std::to_string(getpid()) + "_" + std::to_string(Serial++);
    const std::string OutPath = Base + ".out", ErrPath = Base + ".err";
    std::vector<std::string> All = {PLIMBO_XMRENDER};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& A : All)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    TRun Run;
    // The child must not write out what this process still holds in its buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t Child = fork();
    if (Child == 0) {
        std::freopen(OutPath.c_str(), "wb", stdout);
        std::freopen(ErrPath.c_str(), "wb", stderr);
        if (FileLimit > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit Limit{FileLimit, FileLimit};
            setrlimit(RLIMIT_FSIZE, &Limit);
        }
        execv(Argv[0], Argv.data());
        _exit(127);
    }
    int Status = 0;
    rusage Usage{};
    if (Child > 0 && wait4(Child, &Status, 0, &Usage) == Child && WIFEXITED(Status))
        Run.Status = WEXITSTATUS(Status);
    Run.PeakKiB = Usage.ru_maxrss;
    Run.Out = Slurp(OutPath);
    Run.Err = Slurp(ErrPath);
    std::remove(OutPath.c_str());
    std::remove(ErrPath.c_str());
    return Run;
}

bool Exists(const std::string& Path) {
    struct stat S;
    return stat(Path.c_str(), &S) == 0;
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
    std::string Text;
    if (FILE* Pipe = popen(("openmpt123 --info --subsong 0 '" + Path + "' 2>&1").c_str(), "r")) {
        char Buffer[4096];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
            Text.append(Buffer, N);
        pclose(Pipe);
    }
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

} // namespace

// The game's music and Debian's game modules with the tool's defaults: each stops where it ends or first
// repeats, says which, and lasts as long as openmpt123 says within 0.1 s.
TEST(XMRenderTool, SongsStopWhereTheyFirstRepeatWithOpenmpt123sLength) {
    std::vector<std::string> Files = debian_files::PackageFiles("tecnoballz-data", ".mod");
    const std::vector<std::string> Xms = debian_files::PackageFiles("powermanga-data", ".zik");
    Files.insert(Files.end(), Xms.begin(), Xms.end());
    ASSERT_GE(Files.size(), 10u) << "tecnoballz-data and powermanga-data must be installed";
    Files.push_back(TitleMusic());
    const std::string Wav = testing::TempDir() + "xmrender_song" + std::to_string(getpid()) + ".wav";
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
    const std::string Wav = testing::TempDir() + "xmrender_options" + std::to_string(getpid()) + ".wav";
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
    const TWavInfo Mono = Frames({"--mono", "-m", "fir", "-r", "8000"}, Fixture("one.xm"));
    EXPECT_EQ(Mono.Channels, 1);
    EXPECT_EQ(Mono.Rate, 8000);

    // On a pipe the header, written first, announces exactly the audio that follows, as long as in a file.
    const std::string Repeating = debian_files::PackageFiles("tecnoballz-data", "area1-game.mod").at(0);
    const int64_t InFile = Frames({"-r", "8000", "-m", "nearest", "--loops", "1"}, Repeating).Frames;
    const TRun Piped = RunTool({"-r", "8000", "-m", "linear", "--loops", "1", Repeating, "-"});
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

// The file holds what the player mixes, although the tool walks the song's ticks once before (songs that
// change the global volume included).
TEST(XMRenderTool, TheFileHoldsWhatThePlayerMixes) {
    const std::string Wav = testing::TempDir() + "xmrender_same" + std::to_string(getpid()) + ".wav";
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
}

TEST(XMRenderTool, ErrorsExitStatusesAndMessages) {
    const std::string Dir = testing::TempDir();
    const std::string Wav = Dir + "xmrender_error" + std::to_string(getpid()) + ".wav";
    const std::string Text = Dir + "xmrender_not_a_module" + std::to_string(getpid()) + ".txt";
    std::ofstream(Text) << "just some words, no module here\n";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Message; // a part of stderr
    };
    const std::string Missing = Dir + "xmrender_missing" + std::to_string(getpid()) + ".xm";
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

    // A write that fails half-way (the file size limit here) removes the partial file.
    const TRun Full = RunTool({TitleMusic(), Wav}, 200000);
    EXPECT_EQ(Full.Status, 1) << Full.Err;
    EXPECT_NE(Full.Err.find(Wav), std::string::npos) << Full.Err;
    EXPECT_FALSE(Exists(Wav));
}
